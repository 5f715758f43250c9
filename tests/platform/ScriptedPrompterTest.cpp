/*
 * Checks that ScriptedPrompter answers prompts from one queue, in order, and records each prompt.
 * OK-only messages take nothing from the queue. A prompt whose queued answer is missing or of the
 * wrong kind throws std::logic_error.
 */
#include "platform/ScriptedPrompter.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

TEST(ScriptedPrompter, AnswersInOrderAndRecordsEverything)
{
    ScriptedPrompter p;
    // One queue: the input, then No, then the cancel.
    p.input("/tmp/out").answer(Answer::No).cancelInput();
    std::string value = "start";
    EXPECT_TRUE(p.inputQuery("Export Path", "Please enter", value));
    EXPECT_EQ(value, "/tmp/out");
    EXPECT_EQ(p.message("", "Done.", Buttons::Ok), Answer::Ok); // OK boxes need no script
    EXPECT_EQ(p.message("Confirm", "Create?", Buttons::YesNo), Answer::No);
    std::string v2 = "keep";
    EXPECT_FALSE(p.inputQuery("c", "p", v2));
    EXPECT_EQ(v2, "keep");
    EXPECT_TRUE(p.scriptDone());

    using S = ScriptedPrompter::Shown;
    // Each record holds the kind, caption, prompt, buttons and the value passed in. Inputs record
    // Ok as their buttons.
    const std::vector<S> expected = {
        {S::Input, "Export Path", "Please enter", Buttons::Ok, "start"},
        {S::Message, "", "Done.", Buttons::Ok, ""},
        {S::Message, "Confirm", "Create?", Buttons::YesNo, ""},
        {S::Input, "c", "p", Buttons::Ok, "keep"},
    };
    EXPECT_EQ(p.shown(), expected);
    // messages() holds only the two message prompts.
    EXPECT_EQ(p.messages().size(), 2u);
}

TEST(ScriptedPrompter, UnexpectedPromptThrows)
{
    ScriptedPrompter p;
    EXPECT_THROW(p.message("Confirm", "?", Buttons::YesNo), std::logic_error);
    p.answer(Answer::Yes);
    std::string v;
    // The queued Yes cannot answer an input prompt.
    EXPECT_THROW(p.inputQuery("x", "y", v), std::logic_error);
}

} // namespace
