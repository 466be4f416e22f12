// StateRegistry: the records that live for the whole process, one instance per type, registered once at start-up
// and looked up by type from then on. Registering a type that is already present keeps the first instance and
// drops the new one. Nothing is ever removed or replaced; what changes at run time changes inside a record.
//
// Thread-safety: every member may be called from any thread; the mutex is held only for one insertion or lookup.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>

#include "core/error.h"

namespace lumora::app {

enum class StateError { NotManaged };

class StateRegistry {
public:
    // Registers `record` unless a record of type T is present; true when it was registered.
    template <class T>
    bool manage(std::shared_ptr<T> record) {
        std::lock_guard lock(mutex_);
        return records_.try_emplace(std::type_index(typeid(T)), std::move(record)).second;
    }

    // The record of type T, or null before it is registered.
    template <class T>
    std::shared_ptr<T> try_state() const {
        std::lock_guard lock(mutex_);
        auto found = records_.find(std::type_index(typeid(T)));
        return found == records_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
    }

    // The record for a command's argument; fails with "state not managed for field `{argument}` on command
    // `{command}`. You must call `.manage()` before using this command" when it is not registered.
    template <class T>
    core::Result<std::shared_ptr<T>> state(std::string_view argument, std::string_view command) const {
        if (auto found = try_state<T>()) return found;
        return core::fail(not_managed(argument, command));
    }

private:
    static core::Error not_managed(std::string_view argument, std::string_view command);

    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> records_;
};

}  // namespace lumora::app
