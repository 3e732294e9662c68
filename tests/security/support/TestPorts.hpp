#pragma once
// Ports for the programs a test starts and configures.

namespace security::testing {

// Free on 127.0.0.1 for TCP and UDP, chosen at random below the kernel's ephemeral range, so that
// no listener on port 0 and no outgoing connection takes it before the program binds it.
unsigned short unassignedPort();

}  // namespace security::testing
