// Keeps a user-interaction library non-empty while a front end has no sources of its own.
namespace {
[[maybe_unused]] int anchor = 0;
}
