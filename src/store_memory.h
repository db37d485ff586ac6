// Every block the store owns comes from and goes back through these, so a
// test can fail any one allocation of a request and count what is left.
// Internal to the store's units.
#ifndef JOBQUEUE_STORE_MEMORY_H
#define JOBQUEUE_STORE_MEMORY_H

#include <stddef.h>
#include <stdlib.h>

#ifdef JOBQUEUE_ALLOCATION_HOOK
// Test builds: asked before every allocation of the store (true fails it),
// and told of every block the store takes and gives back.
extern "C" bool jobqueue_allocation_fails();
extern "C" void jobqueue_allocation_counted(int change);
#endif

namespace jobqueue_store {

#ifdef JOBQUEUE_ALLOCATION_HOOK
inline void *counted(void *block)
{
    if (block != nullptr) jobqueue_allocation_counted(1);
    return block;
}
inline void *store_malloc(size_t size)
{
    return jobqueue_allocation_fails() ? nullptr : counted(malloc(size));
}
inline void *store_calloc(size_t count, size_t size)
{
    return jobqueue_allocation_fails() ? nullptr : counted(calloc(count, size));
}
inline void *store_realloc(void *block, size_t size)
{
    if (jobqueue_allocation_fails()) return nullptr;
    void *grown = realloc(block, size);
    return block == nullptr ? counted(grown) : grown;
}
inline void store_free(void *block)
{
    if (block != nullptr) jobqueue_allocation_counted(-1);
    free(block);
}
#else
inline void *store_malloc(size_t size)
{
    return malloc(size);
}
inline void *store_calloc(size_t count, size_t size)
{
    return calloc(count, size);
}
inline void *store_realloc(void *block, size_t size)
{
    return realloc(block, size);
}
inline void store_free(void *block)
{
    free(block);
}
#endif

}  // namespace jobqueue_store

#endif  // JOBQUEUE_STORE_MEMORY_H
