// The bytes a peer sends, as every transport takes them: whether they hold a whole request (at once and
// piece by piece, which must agree), the request cut out of its frame, upper-cased, and its field list.
#include "transport/FrameWatch.h"
#include "transport/SplitFns.h"
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace transport;
    const std::string received(reinterpret_cast<const char*>(data), size);
    const bool complete = isCompleteRequest(received);

    // The same bytes arriving in reads of a few bytes each (the sizes taken from the input itself).
    FrameWatch watch;
    std::string sofar;
    std::size_t pos = 0;
    while (pos < received.size()) {
        const std::size_t n = 1 + static_cast<unsigned char>(received[pos]) % 7;
        const std::size_t from = sofar.size();
        sofar.append(received, pos, n);
        pos += n;
        watch.added(sofar, from);
    }
    if (watch.complete() != complete)
        std::abort();

    std::string request = stripFrame(received);
    upperCaseAscii(request);
    FieldList list;
    try {
        BuildFieldList(request, list);
    } catch (const IndexError&) {
        return 0;
    }
    try {
        (void)isPatientQuery(list);
        for (std::size_t i = 0; i < 32; ++i)
            (void)fieldAt(list, i);
    } catch (const IndexError&) {
    }
    std::vector<std::string> pieces;
    for (const std::string& item : list)
        SplitToList(item, '^', pieces);
    return 0;
}
