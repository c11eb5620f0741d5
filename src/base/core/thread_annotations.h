// Clang's thread-safety annotations: which mutex guards a member, which functions need one held,
// which take or give one back. The clang builds check them (-Wthread-safety, an error there);
// other compilers see nothing. Prefixed: system headers take some of the short names (GNUstep's
// Foundation defines RELEASE).
#pragma once

#if defined(__clang__)
#define QUOREL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUOREL_THREAD_ANNOTATION(x)
#endif

// A type that is a mutex (a capability the analysis tracks).
#define QUOREL_CAPABILITY(name) QUOREL_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a mutex from construction to destruction.
#define QUOREL_SCOPED_CAPABILITY QUOREL_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only with the mutex held.
#define QUOREL_GUARDED_BY(mu) QUOREL_THREAD_ANNOTATION(guarded_by(mu))
// The function needs the mutexes held when called.
#define QUOREL_REQUIRES(...) QUOREL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes or gives back the mutexes (exclusively or shared).
#define QUOREL_ACQUIRE(...) QUOREL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QUOREL_ACQUIRE_SHARED(...) QUOREL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define QUOREL_RELEASE(...) QUOREL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QUOREL_RELEASE_SHARED(...) QUOREL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// The function returns a reference to the given mutex.
#define QUOREL_RETURN_CAPABILITY(mu) QUOREL_THREAD_ANNOTATION(lock_returned(mu))
// The function is not checked: it does what the analysis cannot follow (a lock handed over to
// the standard library's condition variable, say). Kept to the few places that need it.
#define QUOREL_NO_THREAD_SAFETY_ANALYSIS QUOREL_THREAD_ANNOTATION(no_thread_safety_analysis)
