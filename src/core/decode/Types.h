#pragma once
// The slave record and the data record, as the lists and the project file hold them.
// Field names are the project file's attribute names. The record walk reuses records, and
// its Reset (decode/Records.cpp) lists every field of TstrutturaDato: a new field needs its
// default there too.
#include <cstdint>
#include <string>
#include <vector>

namespace ms {

struct TstrutturaDato {
    std::int32_t dato_A = 0;
    std::int32_t dato_B = 0;
    long double dimension = 0;
    std::uint16_t function_fild = 0;
    std::int64_t storage_number = 0;
    std::uint16_t tarif = 0;
    std::uint16_t device = 0;
    std::uint16_t type_data = 0;
    std::uint16_t scale = 0;
    std::uint8_t errflag = 0;
    std::string errtext;
    std::int32_t nbyte = 0;
    std::string descdim;
    std::int32_t numdife = 0;
    std::int32_t numvife = 0;
    std::int32_t vifvalue = -1;
    std::int32_t prinvife = 0;
    std::uint8_t casovif = 0;
    std::int32_t numdato = 0;
    std::uint8_t VIF = 0;
    std::string VIFE;
    std::string DIF;
    std::string DIFE;
    std::string totdati;
    std::string VIFASCII;
    std::string Description;
    std::string datagiorno;
    std::string tempo;
    std::string icon;
    std::uint8_t datafield = 0;

    bool operator==(const TstrutturaDato&) const = default;
};

struct TSlaveM_bus {
    std::uint16_t Primary_Addresss = 0;
    std::string Secondary_Addresss;
    std::int32_t Manifacture = 0;
    std::int32_t Version = 0;
    std::int32_t Medium = 0;
    std::int32_t Status = 0;
    std::uint8_t BaudRate = 1;
    std::uint8_t parity = 0;
    std::vector<TstrutturaDato> Variables;
    std::string descManifacture;
    std::string descmedium;
    std::string description;
    // Not kept in any file: how the last telegram was secured ("" when plain, else e.g.
    // "decrypted (security mode 5)" or "encrypted, no key for this meter"), whether its
    // records were decrypted, and the received frames of that read (every telegram of
    // it), so that a new key can decode them again.
    std::string securityText;
    bool decrypted = false;
    std::vector<std::vector<std::uint8_t>> receivedFrames;

    bool operator==(const TSlaveM_bus&) const = default;
};

// Date and time of decoding as the records keep them (`datagiorno`, `tempo`).
struct DecodeStamp {
    std::string date;  // system short date format
    std::string time;  // system time format
};

// Walk state shared by the reads of one slave: the records decoded so far and whether
// the last telegram announced more (DIF 1Fh).
struct RecordDecoderState {
    std::vector<TstrutturaDato> DecodedRecords;
    bool MoreRecordsFollow = false;
    // The texts of the second the last telegram was decoded in: formatting them costs
    // more than a whole walk, and they change only once a second.
    DecodeStamp stamp;
    std::int64_t stampSecond = -1;
};

}  // namespace ms
