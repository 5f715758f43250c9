#pragma once
#include "PracticeFixture.h"
#include <filesystem>

namespace answertest {

struct PracticeFileOptions {
    bool upperCaseNames = false; // MWPAT.ADT, MWDDF.ADD, ... as a practice copied from another system may have
    // Before every record a deleted one with the same chart number or code and other values ("DELETED", a case
    // number 1000 higher), which a reader that shows deleted records would take instead.
    bool deletedDecoys = false;
    // The key columns ("Chart Number", "Code") as case-insensitive character columns.
    bool caseInsensitiveKeys = false;
};

// Writes the practice's tables in the engine's file layout, and its data dictionary mwddf.add, into folder.
void writePractice(const std::filesystem::path& folder, const Practice& practice, PracticeFileOptions options = {});

} // namespace answertest
