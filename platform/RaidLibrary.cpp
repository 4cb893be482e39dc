/*
 * Holds the one installed RAID library entry behind a mutex; each call copies the entry under the
 * lock and runs that copy outside it.
 */
#include "platform/RaidLibrary.h"

#include <mutex>

namespace plat {
namespace {
std::mutex& EntryMutex() {
    static std::mutex m;
    return m;
}
RaidLibraryEntry& Entry() {
    static RaidLibraryEntry e;
    return e;
}
}  // namespace

void SetRaidLibrary(RaidLibraryEntry entry) {
    std::lock_guard lock(EntryMutex());
    Entry() = std::move(entry);
}

uint32_t ProcessLibCommandCall(uint8_t* commandBlock) {
    RaidLibraryEntry entry;
    {
        std::lock_guard lock(EntryMutex());
        // The copy lets SetRaidLibrary replace or remove the entry while a command is still
        // running.
        entry = Entry();
    }
    return entry ? entry(commandBlock) : RAID_LIBRARY_ABSENT;
}
}  // namespace plat
