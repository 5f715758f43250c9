#include "Engine.h"
#include "DbError.h"

namespace db {

// Replaced by the native file engine.
std::shared_ptr<Engine> defaultEngine()
{
    struct NoEngine : Engine {
        std::unique_ptr<Session> connect(const ConnectParams& p) override
        {
            throw DbError("No database engine is available to open " + p.connectPath);
        }
    };
    static auto engine = std::make_shared<NoEngine>();
    return engine;
}

} // namespace db
