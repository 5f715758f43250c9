#include "Engine.h"
#include "NativeEngine.h"

namespace db {

std::shared_ptr<Engine> defaultEngine()
{
    static const auto engine = std::make_shared<NativeEngine>();
    return engine;
}

} // namespace db
