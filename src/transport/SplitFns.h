#pragma once
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace transport {

inline constexpr char VT = 0x0B; // start of block
inline constexpr char FS = 0x1C; // end of block
inline constexpr char CR = 0x0D; // segment end

using FieldList = std::vector<std::string>;

// Reading past the end of a list, or a request with fewer than two segments.
class IndexError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

// Where the first end of frame (FS CR) at or after position from begins; npos when there is none.
std::size_t findEndOfFrame(std::string_view text, std::size_t from);
// Whether the accumulated bytes hold a whole request: a VT and, after the first VT, an end of frame. An
// end of frame before any VT (line noise) completes nothing; stripping drops it with the bytes before VT.
bool isCompleteRequest(std::string_view received);
// The bytes after the first VT and before the first end of frame that follows it (empty when none follows).
std::string stripFrame(std::string_view received);
// "a".."z" to "A".."Z"; every other byte unchanged.
void upperCaseAscii(std::string& text);

// Appends the pieces of text cut at each delimiter (see the rules in SplitFns.cpp). Never clears the list.
void SplitToList(const std::string& text, char delimiter, std::vector<std::string>& list);
// The piece starting at the 1-based position pos, up to the next delimiter; moves pos past it.
std::string NextPiece(const std::string& text, char delimiter, int& pos);
// Appends the items of the request's first two segments cut at "|"; IndexError (appending nothing) when
// the request text holds fewer than two segments.
void BuildFieldList(const std::string& requestText, FieldList& list);
// Item i of a field list; IndexError when the list is shorter.
const std::string& fieldAt(const FieldList& list, std::size_t i);
// Whether the field list is a patient query: item 8 (the message type) is exactly "QRY^Q01".
// IndexError when the list has fewer than nine items.
bool isPatientQuery(const FieldList& list);

} // namespace transport
