// A small Modbus TCP test server on libmodbus, serving a register image file (the format of
// modbus_server.py: "<slave> <H|I> <address> <value>" per line, '#' comments). It answers any
// unit id, one client at a time.
//
//   libmodbus_server <port> <image>      (port 0 picks a free port; prints "READY <port>")

#include <modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <port> <image>\n", argv[0]);
        return 2;
    }
    // Ordered maps, so the first and last keys give the address range below. The slave number is
    // parsed but not part of the key: when two lines share a table and an address, the later one
    // wins.
    std::map<int, int> holding;
    std::map<int, int> input;
    std::ifstream image(argv[2]);
    if (!image) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        return 2;
    }
    // Everything from '#' on is cut first, and without one find() returns npos and the whole line
    // stays. A blank or comment-only line then fails the extraction and is skipped.
    for (std::string line; std::getline(image, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        int slave = 0, address = 0, value = 0;
        std::string kind;
        if (!(fields >> slave >> kind >> address >> value)) continue;
        (kind == "I" ? input : holding)[address] = value;
    }
    // Counts from the lowest to the highest address, gaps included: addresses 100 and 105 give
    // start 100 and count 6. An empty table gives 0 and 0, since begin() and rbegin() must not be
    // dereferenced there.
    auto span = [](const std::map<int, int>& table, int& start) {
        if (table.empty()) {
            start = 0;
            return 0;
        }
        start = table.begin()->first;
        return table.rbegin()->first - start + 1;
    };
    int holdingStart = 0, inputStart = 0;
    const int holdingCount = span(holding, holdingStart);
    const int inputCount = span(input, inputStart);
    // No coils or discrete inputs, only the two register tables. libmodbus zeroes them, so a gap
    // in the image reads as 0.
    modbus_mapping_t* mapping = modbus_mapping_new_start_address(
        0, 0, 0, 0, static_cast<unsigned>(holdingStart), static_cast<unsigned>(holdingCount),
        static_cast<unsigned>(inputStart), static_cast<unsigned>(inputCount));
    if (mapping == nullptr) return 1;
    // The tables are indexed from 0, so the start address comes off: with start 100, address 105
    // is element 5. The cast wraps modulo 65536, which stores -1 as 65535.
    for (const auto& [address, value] : holding) {
        mapping->tab_registers[address - holdingStart] = static_cast<uint16_t>(value);
    }
    for (const auto& [address, value] : input) {
        mapping->tab_input_registers[address - inputStart] = static_cast<uint16_t>(value);
    }

    modbus_t* ctx = modbus_new_tcp("127.0.0.1", std::stoi(argv[1]));
    if (ctx == nullptr) return 1;
    const int listener = modbus_tcp_listen(ctx, 1);
    if (listener < 0) {
        std::fprintf(stderr, "listen failed: %s\n", modbus_strerror(errno));
        return 1;
    }
    // With port 0 the system picks the port at bind time, so the real number has to be read back
    // from the socket.
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    std::printf("READY %d\n", ntohs(bound.sin_port));
    // Printed once the socket listens, so whoever waits for READY can connect at once. Without the
    // flush the line would sit in the buffer when stdout is a pipe.
    std::fflush(stdout);

    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    int server = listener;
    for (;;) {
        if (modbus_tcp_accept(ctx, &server) < 0) continue;
        for (;;) {
            const int received = modbus_receive(ctx, query);
            if (received > 0) {
                modbus_reply(ctx, query, received, mapping);
            } else if (received == -1) {
                break;  // the client went away
            }
        }
        // Closes the accepted connection only. The listener stays open for the next client, which
        // is not accepted until this one is gone.
        close(modbus_get_socket(ctx));
        server = listener;
    }
}
