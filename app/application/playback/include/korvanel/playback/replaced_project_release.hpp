#pragma once
// Freeing the project documents the playback session replaces away from the
// engine worker: the release the session is given (called on the worker) and
// the freeing a background thread runs. A large document takes milliseconds to
// free; the thread first yields the processor, so that the worker that woke it
// runs on before the freeing where both share one. Nothing here fails.

#include "korvanel/project/project.hpp"

#include <functional>
#include <memory>

namespace korvanel::playback {

// Takes a document the session no longer holds to a thread that may take its
// time freeing it (the application's task pool); it must not free it itself.
using ReplacedProjectRelease = std::function<void(std::shared_ptr<const project::Project>)>;

// Background thread: drops `replaced` after yielding the processor once.
void free_replaced_project(std::shared_ptr<const project::Project> replaced) noexcept;

} // namespace korvanel::playback
