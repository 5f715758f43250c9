#pragma once
#include "SplitFns.h"
#include <string>

namespace transport {

// Tells, piece by piece, whether the bytes received so far hold a start of block and an end of frame, so
// a request that trickles in is not rescanned from its start at every read. Only decides when to stop
// waiting; the request itself is judged by isCompleteRequest on the whole text.
class FrameWatch {
public:
    // all: every byte received so far; newFrom: where the bytes added since the last call begin.
    void added(const std::string& all, std::size_t newFrom)
    {
        if (!sawStart_)
            sawStart_ = all.find(VT, newFrom) != std::string::npos;
        if (!sawEnd_) {
            // An end of frame may straddle two reads: look again at the two bytes read before.
            const std::size_t from = newFrom >= 2 ? newFrom - 2 : 0;
            std::string window(1, VT);
            window.append(all, from, std::string::npos);
            sawEnd_ = isCompleteRequest(window);
        }
    }
    bool complete() const { return sawStart_ && sawEnd_; }
    void reset() { sawStart_ = sawEnd_ = false; }

private:
    bool sawStart_ = false;
    bool sawEnd_ = false;
};

} // namespace transport
