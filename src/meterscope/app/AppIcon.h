#pragma once
// The application icon: a meter dial over the two bus wires, drawn in code so that the
// windows, the installed pictures and packaging/meterscope.svg share one design.
#include <QIcon>
#include <QImage>

namespace ms {

// The sizes the icon is drawn at for the windows and the desktop's icon theme.
inline constexpr int kAppIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// The icon drawn at size x size pixels on a transparent background.
QImage drawAppIcon(int size);
// The icon at every size of kAppIconSizes.
QIcon appIcon();

}  // namespace ms
