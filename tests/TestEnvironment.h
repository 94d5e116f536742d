#pragma once

// What the test environment (TestEnvironment.cpp, linked into every test executable) sets up
// for a whole test process besides its private folders: the advice service's address
// (nemro::chat::kServiceAddressVariable, read where no preference names one) is
// http://127.0.0.1:<servicePort()>/ai before any test runs.

namespace nemro::test
{

/** The loopback port this process holds bound, and nothing listens on, for the advice service
    (0 when none could be had: the address is then one the plug-in refuses). */
int servicePort();

/** The bound socket of that port, handed over to a test that listens on it to see what
    reaches the address (the caller closes it); -1 once taken or when there is none. */
int takeServicePortSocket();

} // namespace nemro::test
