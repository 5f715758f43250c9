#pragma once
#include "AdiWriter.h"
#include "PracticeFixture.h"
#include <filesystem>
#include <functional>

namespace answertest {

struct PracticeFileOptions {
    bool upperCaseNames = false; // MWPAT.ADT, MWDDF.ADD, ... as a practice copied from another system may have
    // Before every record a deleted one with the same chart number or code and other values ("DELETED", a case
    // number 1000 higher), which a reader that shows deleted records would take instead.
    bool deletedDecoys = false;
    // The key columns ("Chart Number", "Code") as case-insensitive character columns.
    bool caseInsensitiveKeys = false;
    // Index files beside mwpat, mwcas (tag CHART on "Chart Number"), mwins and mwphy (tag CODE on "Code"),
    // listing the live records; `editIndex` may change a tag before it is written (file name as in
    // Practice::tables(), e.g. "mwpat.adt").
    bool indexes = false;
    std::function<void(const std::string& file, adt::IndexTag& tag, adt::IndexLayout& layout)> editIndex{};
};

// Writes the practice's tables in the engine's file layout, and its data dictionary mwddf.add, into folder.
void writePractice(const std::filesystem::path& folder, const Practice& practice, PracticeFileOptions options = {});

} // namespace answertest
