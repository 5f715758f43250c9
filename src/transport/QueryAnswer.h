#pragma once
#include <string>

namespace transport {

// The RESULT of the log row of an answer that carries the patient's data (MSA-1 "AA").
inline constexpr const char* DataSentOk = "Data Sent OK";

// What the answer builder gives for one patient query: the framed answer, sent or stored unchanged, and
// the RESULT of its log row as the builder decided it: DataSentOk for an "AA" answer, for an "AE" answer
// its error text as MSA-3 reads. An empty result leaves the log to read it from the answer's MSA line.
struct QueryAnswer {
    std::string text;
    std::string result;
};

} // namespace transport
