// OpenSSL keeps per-thread state for the worker pool's threads, which live until the process
// exits; the leak checker would report it at exit.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libcrypto.so\n";
}
