#pragma once
#include <chrono>

namespace platform {

// Local wall-clock time broken down; tests replace the clock to fix every time stamp.
struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalTime now() const;          // the system's local time
    static const Clock& system();
};

class FixedClock : public Clock {
public:
    explicit FixedClock(LocalTime t) : t_(t) {}
    LocalTime now() const override { return t_; }
    void set(LocalTime t) { t_ = t; }

private:
    LocalTime t_;
};

} // namespace platform
