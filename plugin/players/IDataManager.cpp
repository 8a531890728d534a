/*
 * Keeps the process-wide manager in an atomic pointer, so any thread may set or read it.
 */
#include "plugin/players/IDataManager.h"

#include <atomic>

namespace vesk {

namespace {
std::atomic<IDataManager*> gDataManager{nullptr};
}  // namespace

void setDataManager(IDataManager* manager) { gDataManager.store(manager); }

IDataManager* dataManager() { return gDataManager.load(); }

}  // namespace vesk
