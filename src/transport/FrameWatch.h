#pragma once
#include "SplitFns.h"
#include <algorithm>
#include <string>

namespace transport {

// Tells, piece by piece, whether the bytes received so far hold a whole request (what isCompleteRequest
// decides on the whole text: an end of frame after the first start of block), so a request that trickles
// in is not rescanned from its start at every read. An end of frame before the first start of block is
// line noise and completes nothing.
class FrameWatch {
public:
    // all: every byte received so far; newFrom: where the bytes added since the last call begin.
    void added(const std::string& all, std::size_t newFrom)
    {
        if (complete_)
            return;
        if (start_ == std::string::npos) {
            start_ = all.find(VT, newFrom);
            if (start_ == std::string::npos)
                return;
        }
        // An end of frame may straddle two reads: look again at the byte read before, never before the
        // byte after the start of block.
        const std::size_t from = std::max(start_ + 1, newFrom > 0 ? newFrom - 1 : 0);
        complete_ = findEndOfFrame(all, from) != std::string::npos;
    }
    bool complete() const { return complete_; }
    void reset()
    {
        start_ = std::string::npos;
        complete_ = false;
    }

private:
    std::size_t start_ = std::string::npos;  // position of the first start of block
    bool complete_ = false;
};

} // namespace transport
