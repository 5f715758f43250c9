/*
 * An in-memory Registry for tests, keyed by hive, key and value name; set overwrites any earlier
 * value, and readString returns an empty string for a value that was never set.
 */
#pragma once
#include "platform/Registry.h"
#include <map>
#include <string>
#include <tuple>

// Registry values held in memory.
class MapRegistry : public platform::Registry {
public:
    void set(platform::Hive hive, const std::string& key, const std::string& name, std::string value)
    {
        values_[{hive, key, name}] = std::move(value);
    }
    std::string readString(platform::Hive hive, const std::string& key, const std::string& name) const override
    {
        auto it = values_.find({hive, key, name});
        return it == values_.end() ? std::string() : it->second;
    }

private:
    std::map<std::tuple<platform::Hive, std::string, std::string>, std::string> values_;
};
