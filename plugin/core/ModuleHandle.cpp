/*
 * A file-scope pointer holds the handle that setModuleHandle sets and moduleHandle returns.
 */
#include "plugin/core/ModuleHandle.h"

namespace vesk {

namespace {
void* gModuleHandle = nullptr;
}  // namespace

void setModuleHandle(void* module) { gModuleHandle = module; }

void* moduleHandle() { return gModuleHandle; }

}  // namespace vesk
