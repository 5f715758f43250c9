/*
 * Wraps the building of one answer as a callable: the program path and engine are moved into the
 * lambda, while the clock is held by reference.
 */
#include "AnswerFunction.h"
#include "TfrmDataTransfer.h"

namespace answer {

std::function<transport::QueryAnswer(const transport::FieldList&)>
makeAnswerFunction(std::string programPath, std::shared_ptr<db::Engine> engine, const platform::Clock& clock)
{
    return [programPath = std::move(programPath), engine = std::move(engine), &clock](const transport::FieldList& list) {
        // A new builder for each request, so no working values carry over between queries.
        TfrmDataTransfer builder(programPath, engine, clock);
        transport::QueryAnswer answer;
        builder.AnswerQuery(list, answer.text);
        answer.result = builder.result();
        return answer;
    };
}

} // namespace answer
