#include "lists/MeterKeysFeature.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/FormMain.h"
#include "app/Prompter.h"
#include "crypto/Aes.h"
#include "decode/Decode.h"
#include "lists/SlaveListsView.h"
#include "netops/SecuredDecode.h"
#include "project/ProjectLifecycle.h"

namespace ms {

namespace {

constexpr int kKeyDigits = 32;

crypto::MeterIdentity IdentityOf(const crypto::KeyEntry& entry, const TSlaveM_bus& slave) {
    return {entry.id, static_cast<std::uint16_t>(slave.Manifacture),
            static_cast<std::uint8_t>(slave.Version), static_cast<std::uint8_t>(slave.Medium)};
}

}  // namespace

TFormMeterKey::TFormMeterKey(const QString& meter, bool keySet, QWidget* parent)
    : QDialog(parent) {
    setObjectName("TFormMeterKey");
    setWindowTitle("Set Decryption Key");
    setAccessibleName("Set Decryption Key");
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel("Meter " + meter, this);
    title->setObjectName("LabelMeter");
    layout->addWidget(title);
    state_ = new QLabel(keySet ? "A key is set for this meter." : "No key is set for this meter.",
                        this);
    state_->setObjectName("LabelKeyState");
    state_->setAccessibleName("Key state");
    layout->addWidget(state_);
    auto* prompt = new QLabel("AES key (32 hexadecimal digits):", this);
    layout->addWidget(prompt);
    edit_ = new QLineEdit(this);
    edit_->setObjectName("EditKey");
    edit_->setAccessibleName("AES key");
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setMaxLength(kKeyDigits);
    edit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]{0,32}"), edit_));
    prompt->setBuddy(edit_);
    layout->addWidget(edit_);

    auto* buttons = new QHBoxLayout;
    set_ = new QPushButton("Set", this);
    set_->setObjectName("ButtonSet");
    set_->setAccessibleName("Set");
    set_->setEnabled(false);
    remove_ = new QPushButton("Remove Key", this);
    remove_->setObjectName("ButtonRemoveKey");
    remove_->setAccessibleName("Remove Key");
    remove_->setEnabled(keySet);
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName("ButtonCancel");
    cancel_->setAccessibleName("Cancel");
    buttons->addWidget(set_);
    buttons->addWidget(remove_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);

    connect(edit_, &QLineEdit::textChanged, this,
            [this](const QString& text) { set_->setEnabled(text.size() == kKeyDigits); });
    connect(set_, &QPushButton::clicked, this, [this] {
        key_ = crypto::MeterKey::FromHex(edit_->text().toStdString());
        clearEdit();
        if (!key_) return;
        choice_ = Choice::Set;
        accept();
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        clearEdit();
        choice_ = Choice::Remove;
        accept();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        clearEdit();
        choice_ = Choice::Cancel;
        reject();
    });
}

TFormMeterKey::~TFormMeterKey() {
    clearEdit();
}

void TFormMeterKey::clearEdit() {
    if (edit_) edit_->clear();
}

std::optional<crypto::MeterKey> TFormMeterKey::takeKey() {
    auto key = std::move(key_);
    key_.reset();
    return key;
}

MeterKeysFeature::MeterKeysFeature(TFormMain& window) : QObject(&window), window_(window) {
    asker_ = [](QWidget* parent, const QString& meter, bool keySet) {
        TFormMeterKey dialog(meter, keySet, parent);
        dialog.exec();
        KeyAnswer answer;
        answer.choice = dialog.choice();
        if (answer.choice == TFormMeterKey::Choice::Set) answer.key = dialog.takeKey();
        return answer;
    };
    QMenu* popup = window.slavePopup();
    if (!popup) return;
    QAction* entry = window.action(kEntry);
    if (!entry) return;
    connect(entry, &QAction::triggered, this, &MeterKeysFeature::SetDecryptionKeyClick);
    // Usable on a row that shows a slave; checked as the pop-up opens.
    connect(popup, &QMenu::aboutToShow, this, [this, entry] {
        const auto* lists = window_.feature<SlaveListsView>();
        AppState& state = window_.state();
        entry->setEnabled(lists && state.SelectedSlaveRow > 0 &&
                          lists->slaves().slaveOfRow(state.SelectedSlaveRow) >= 0);
    });
}

std::optional<crypto::KeyEntry> MeterKeysFeature::EntryFor(const std::vector<TSlaveM_bus>& list,
                                                           int index) {
    if (index < 0 || index >= static_cast<int>(list.size())) return std::nullopt;
    const TSlaveM_bus& slave = list[static_cast<std::size_t>(index)];
    const auto id = crypto::ParseIdentificationNumber(slave.Secondary_Addresss);
    if (!id) return std::nullopt;
    crypto::KeyEntry entry;
    entry.id = *id;
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        if (i == index) continue;
        const auto other = crypto::ParseIdentificationNumber(list[static_cast<std::size_t>(i)]
                                                                 .Secondary_Addresss);
        if (other && *other == *id) {
            entry.manufacturer = static_cast<std::uint16_t>(slave.Manifacture);
            entry.version = static_cast<std::uint8_t>(slave.Version);
            entry.medium = static_cast<std::uint8_t>(slave.Medium);
            break;
        }
    }
    return entry;
}

void MeterKeysFeature::SetDecryptionKeyClick() {
    AppState& state = window_.state();
    const auto* lists = window_.feature<SlaveListsView>();
    if (!lists || state.SelectedSlaveRow <= 0) return;
    const int index = lists->slaves().slaveOfRow(state.SelectedSlaveRow);
    auto& list = state.activeList();
    const auto entry = EntryFor(list, index);
    if (!entry) {
        window_.prompter().ask(MessageKind::Warning,
                               "Attention! This slave has no identification number to keep a "
                               "key for.",
                               Buttons::Ok);
        return;
    }
    const TSlaveM_bus& slave = list[static_cast<std::size_t>(index)];
    const bool keySet = state.keys.Find(IdentityOf(*entry, slave)) != nullptr;
    KeyAnswer answer = asker_(&window_, QString::fromStdString(slave.Secondary_Addresss), keySet);
    if (answer.choice == TFormMeterKey::Choice::Cancel) return;
    if (answer.choice == TFormMeterKey::Choice::Set && !answer.key) return;
    applyKey(index, answer.choice == TFormMeterKey::Choice::Set ? answer.key : std::nullopt);
}

bool MeterKeysFeature::applyKey(int index, const std::optional<crypto::MeterKey>& key) {
    AppState& state = window_.state();
    auto& list = state.activeList();
    const auto found = EntryFor(list, index);
    if (!found) return false;
    TSlaveM_bus& slave = list[static_cast<std::size_t>(index)];
    crypto::KeyEntry entry = *found;
    if (key) {
        entry.key = *key;
        state.keys.Set(entry);
    } else {
        // Every entry that gives this meter a key goes.
        const crypto::MeterIdentity identity = IdentityOf(entry, slave);
        while (const crypto::MeterKey* k = state.keys.Find(identity)) {
            bool removed = false;
            for (const crypto::KeyEntry& e : state.keys.Entries()) {
                if (&e.key == k) {
                    const crypto::KeyEntry which = e;
                    removed = state.keys.Remove(which);
                    break;
                }
            }
            if (!removed) break;  // the store's default key: not one of this meter's
        }
    }

    RecordDecoderState decoder;
    if (DecodeAgain(slave, state.keys, decoder)) {
        state.projectSaved = false;
        if (!slave.securityText.empty() && !slave.decrypted)
            window_.host().appendTrace(
                "Error: slave " + slave.Secondary_Addresss + ": " + slave.securityText,
                TraceColor::Red);
        if (auto* lists = window_.feature<SlaveListsView>())
            lists->ShowSlaves(list, static_cast<int>(list.size()) - 1);
    }
    if (auto* lifecycle = window_.feature<ProjectLifecycle>()) {
        if (const QString error = lifecycle->saveKeys(); !error.isEmpty())
            window_.prompter().ask(MessageKind::Warning, error, Buttons::Ok);
    }
    return true;
}

}  // namespace ms
