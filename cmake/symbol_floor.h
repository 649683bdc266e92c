// Included first in every C++ file (CMakeLists.txt). GCC 12's libstdc++ gave
// std::condition_variable::wait(unique_lock<mutex>&) a second version, GLIBCXX_3.4.30, that
// calls the same code; binding to the first one keeps the player within GCC 11's libstdc++
// (GLIBCXX_3.4.29), which the oldest desktops bundles promise to start on have.
// `zidazuvad-pack check-bundle` reports any symbol that needs a newer version.
#pragma once

#if defined(__x86_64__) && defined(__linux__)
__asm__(
    ".symver _ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE,"
    "_ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE@GLIBCXX_3.4.11");
#endif
