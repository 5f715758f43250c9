#pragma once
#include "db/Engine.h"
#include "platform/Clock.h"
#include "transport/QueryAnswer.h"
#include "transport/SplitFns.h"
#include <functional>
#include <memory>
#include <string>

namespace answer {

// What a transport calls for each QRY^Q01 request: a fresh TfrmDataTransfer per call, its answer and
// the RESULT of its log row returned. The clock must outlive the function.
std::function<transport::QueryAnswer(const transport::FieldList&)>
makeAnswerFunction(std::string programPath, std::shared_ptr<db::Engine> engine,
                   const platform::Clock& clock = platform::Clock::system());

} // namespace answer
