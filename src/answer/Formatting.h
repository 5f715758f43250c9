#pragma once
#include "platform/Clock.h"
#include <string>

namespace answer {

// The fixed forms the laboratory's system expects in the answer. Each works on the 8-bit text as read
// from the practice database; "digits" are the bytes '0'..'9' of the text in their order.

// "" for an empty text; otherwise the digits padded with '0' on the right to at least nine, written
// as the first five, '-', the last four ("62704" -> "62704-0000").
std::string formatZip(const std::string& text);
// "" for an empty text; otherwise the digits padded with '0' on the left to at least ten, written as the
// first three, '-', the fourth to sixth, '-', the last four ("555-0199" -> "000-555-0199").
std::string formatPhone(const std::string& text);
// "" for an empty text or any count of digits other than nine; otherwise "ddd-dd-dddd".
std::string formatSsn(const std::string& text);

// Marital status text (exact, case-sensitive) to its one-letter code, "" for anything else.
std::string maritalStatusCode(const std::string& status);
// Carrier type to the plan type code: M, C, H, B, or O for anything else.
std::string planTypeCode(const std::string& carrierType);
// Relationship of the insured to the patient to its code; sex is the insured person's own Sex text.
std::string relationshipCode(const std::string& relationship, const std::string& insuredSex);
// Whether a carrier type names worker's compensation.
bool isWorkersComp(const std::string& carrierType);

// A value taken from the request as it goes into the answer: CR and LF dropped, as they would end the
// segment (and let a requester add segments of its own); every other byte unchanged.
std::string withoutLineBreaks(std::string text);
// "a".."z" to "A".."Z", every other byte unchanged.
std::string upperAscii(std::string text);
// The time stamp of a segment: yyyyMMddhhmm on the 24-hour clock.
std::string timeStamp(const platform::LocalTime& t);
// A date as yyyyMMdd.
std::string dateStamp(int year, int month, int day);

} // namespace answer
