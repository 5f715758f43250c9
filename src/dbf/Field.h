#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace dbf {

// What a field holds, with the level-dependent letters already resolved ("B" is a binary memo in dBase
// tables and a double in FoxPro ones).
enum class FieldKind {
    Character,  // C
    Numeric,    // N
    Float,      // F
    Logical,    // L
    Date,       // D
    DateTime,   // T
    Integer,    // I (also autoincrement)
    Currency,   // Y
    Double,     // B in FoxPro / Visual FoxPro tables
    Memo,       // M: text memo
    BinaryMemo, // G, P, W, B in dBase tables
    Varchar,    // V
    Varbinary,  // Q
};

// One visible field of a table (the hidden _NullFlags field is not listed).
struct Field {
    std::string name;        // as stored, without padding; may repeat in old tables
    char type = 'C';         // the type letter as stored
    FieldKind kind = FieldKind::Character;
    int length = 0;          // bytes in the record
    int decimals = 0;
    bool nullable = false;   // Visual FoxPro: may hold NULL
    bool autoIncrement = false;
    bool binary = false;     // Visual FoxPro NOCPTRANS
    std::size_t offset = 0;  // from the start of the record (byte 0 is the deletion flag)
};

// A field to create a table with: name (at most 10 bytes), type letter, length and decimals. Length is
// ignored for types of fixed width (D 8, L 1, M/G/P 10 or 4 by level, I 4, Y/T/B 8).
struct FieldSpec {
    std::string name;
    char type = 'C';
    int length = 0;
    int decimals = 0;
    bool nullable = false;
};

} // namespace dbf
