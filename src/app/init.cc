#include "app/init.h"

namespace app {
namespace {

// Never destroyed: request threads may still be using it when the process
// ends, and the operating system releases its files and locks.
store::database* handle = nullptr;

}  // namespace

void init() { handle = new store::database("./database/data.db"); }

store::database& db() { return *handle; }

}  // namespace app
