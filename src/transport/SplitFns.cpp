#include "SplitFns.h"

namespace transport {

// The end of a frame is FS CR. The CR that ends the last segment normally stands before the FS (CR FS CR,
// the strict end marker); several widely used senders leave it out and end with "...last segment FS CR".
// Both end the frame. With the CR before FS the request text is exactly what precedes CR FS CR; without
// it, what precedes FS CR: the same request text either way.
namespace {
constexpr std::string_view EndOfFrame("\x1C\x0D", 2);
} // namespace

std::size_t findEndOfFrame(std::string_view text, std::size_t from)
{
    return text.find(EndOfFrame, from);
}

bool isCompleteRequest(std::string_view received)
{
    const std::size_t vt = received.find(VT);
    return vt != std::string_view::npos && findEndOfFrame(received, vt + 1) != std::string_view::npos;
}

std::string stripFrame(std::string_view received)
{
    const std::size_t vt = received.find(VT);
    if (vt == std::string_view::npos)
        return {};
    const std::string_view rest = received.substr(vt + 1);
    std::size_t end = findEndOfFrame(rest, 0);
    if (end == std::string_view::npos)
        return {};
    if (end > 0 && rest[end - 1] == CR)
        --end; // the last segment's CR belongs to the end marker
    return std::string(rest.substr(0, end));
}

void upperCaseAscii(std::string& text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

std::string NextPiece(const std::string& text, char delimiter, int& pos)
{
    const std::size_t length = text.size();
    if (pos < 1)
        pos = 1; // positions count from 1
    if (static_cast<std::size_t>(pos) > length)
        return {};
    const std::size_t start = static_cast<std::size_t>(pos) - 1;
    std::size_t q = text.find(delimiter, start); // 0-based; the 1-based position is q + 1
    if (q == std::string::npos)
        q = length; // "length plus 1" in 1-based positions
    pos = static_cast<int>(q) + 2;  // one past the delimiter (or past the end of the text)
    return text.substr(start, q - start);
}

// Rules: an empty text gives no items; each delimiter ends one item, so two adjacent delimiters give an
// empty item and a leading delimiter gives an empty first item; a delimiter at the very end gives no empty
// last item; text after the last delimiter is the last item.
void SplitToList(const std::string& text, char delimiter, std::vector<std::string>& list)
{
    int pos = 1;
    while (static_cast<std::size_t>(pos) <= text.size())
        list.push_back(NextPiece(text, delimiter, pos));
}

void BuildFieldList(const std::string& requestText, FieldList& list)
{
    std::vector<std::string> segments;
    SplitToList(requestText, CR, segments);
    if (segments.size() < 2)
        throw IndexError("List index out of bounds (1)");
    FieldList items;
    SplitToList(segments[0], '|', items);
    SplitToList(segments[1], '|', items);
    list.insert(list.end(), items.begin(), items.end());
}

const std::string& fieldAt(const FieldList& list, std::size_t i)
{
    if (i >= list.size())
        throw IndexError("List index out of bounds (" + std::to_string(i) + ")");
    return list[i];
}

bool isPatientQuery(const FieldList& list) { return fieldAt(list, 8) == "QRY^Q01"; }

} // namespace transport
