// A1 references: column letters, cell and range texts. Plain C++, no Python.
//
// Texts are handed in as code-point arrays of any width (the binding layer passes the
// interpreter's own 1-, 2- or 4-byte storage), so nothing is copied or decoded here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core {
namespace a1 {

// Highest 1-based column number: "ZZZ".
constexpr long max_column = 18278;

enum class ColumnError { none, not_letters, too_long, empty };

// 0-based column index of one to three letters. Without `fast` every code point must
// be a capital A-Z (tested before the length); with it each code point just counts as
// itself minus 65, which the cell scanner relies on after admitting capitals only.
template <typename Ch>
ColumnError column_index(const Ch* s, std::size_t n, bool fast, long long& out) {
    if (!fast) {
        for (std::size_t i = 0; i < n; ++i)
            if (s[i] < 'A' || s[i] > 'Z') return ColumnError::not_letters;
    }
    auto d = [&](std::size_t i) { return static_cast<long long>(s[i]) - 65; };
    switch (n) {
        case 0: return ColumnError::empty;
        case 1: out = d(0); return ColumnError::none;
        case 2: out = (d(0) + 1) * 26 + d(1); return ColumnError::none;
        case 3: out = (d(0) + 1) * 676 + (d(1) + 1) * 26 + d(2); return ColumnError::none;
        default: return ColumnError::too_long;
    }
}

// Letters of the 1-based column number `n` (1 is "A") into `buf` (room for 3); returns
// how many were written, 0 when `n` lies outside 1..max_column.
inline int column_letters(long n, char* buf) {
    if (n < 1 || n > max_column) return 0;
    char rev[3];
    int len = 0;
    while (n != 0) {
        long q = n / 26, r = n % 26;
        if (r == 0) {  // "Z" is the 26th letter: no zero digit
            q -= 1;
            r = 26;
        }
        rev[len++] = static_cast<char>(r + 64);
        n = q;
    }
    for (int i = 0; i < len; ++i) buf[i] = rev[len - 1 - i];
    return len;
}

// Decimal text of `v` into `buf` (room for 21); returns its length.
inline int write_decimal(long long v, char* buf) {
    char tmp[24];
    int len = 0;
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                 : static_cast<unsigned long long>(v);
    do {
        tmp[len++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    int out = 0;
    if (v < 0) buf[out++] = '-';
    while (len) buf[out++] = tmp[--len];
    return out;
}

// Cell text of a 1-based column number and a row number (the 0-based row plus 1),
// absolute ("$C$110") with `fixed`. `buf` needs room for 3 + 2 + 21 characters.
// Returns the length, 0 when the column number has no letters.
inline int cell_text(long col1, long long rownum, bool fixed, char* buf) {
    int len = 0;
    if (fixed) buf[len++] = '$';
    int letters = column_letters(col1, buf + len);
    if (!letters) return 0;
    len += letters;
    if (fixed) buf[len++] = '$';
    len += write_decimal(rownum, buf + len);
    return len;
}

// How a cell text (its leading "$" already dropped) splits into letters and row.
struct CellScan {
    bool no_line = false;        // nothing follows the leading capitals
    std::size_t letters = 0;     // length of the leading run of capitals
    ColumnError column_status = ColumnError::none;
    long long column = 0;
    std::size_t row_start = 0;   // where the row text begins (after one optional "$")
    bool row_simple = false;     // the row text is plain digits: `row_number` holds them
    long long row_number = 0;    // as written, 1-based
};

template <typename Ch>
CellScan scan_cell(const Ch* s, std::size_t n) {
    CellScan out;
    std::size_t letters = 0;
    while (letters < n && s[letters] >= 'A' && s[letters] <= 'Z') ++letters;
    out.letters = letters;
    if (letters == n) {
        out.no_line = true;
        return out;
    }
    out.column_status = column_index(s, letters, true, out.column);
    std::size_t pos = letters;
    if (s[pos] == '$') ++pos;
    out.row_start = pos;
    std::size_t digits = n - pos;
    if (digits == 0 || digits > 18) return out;
    long long v = 0;
    for (std::size_t i = pos; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return out;
        v = v * 10 + static_cast<long long>(s[i] - '0');
    }
    out.row_simple = true;
    out.row_number = v;
    return out;
}

// Positions of the first two ":" in a range text (npos when absent).
template <typename Ch>
void find_colons(const Ch* s, std::size_t n, std::size_t& first, std::size_t& second) {
    constexpr std::size_t npos = static_cast<std::size_t>(-1);
    first = second = npos;
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] == ':') {
            if (first == npos) {
                first = i;
            } else {
                second = i;
                return;
            }
        }
    }
}

}  // namespace a1
}  // namespace core
