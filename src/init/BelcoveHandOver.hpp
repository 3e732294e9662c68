#pragma once
// How the system description record reaches the processes. Its plain fields travel as one JSON
// document; its live sockets as descriptors the process inherits, which the document names by
// number (null: none). Only the process that takes over the vehicle link gets the descriptors;
// every other process gets the document with all sockets null.
//
//   launcher:  auto doc = handOverDocument(info, withSockets);  auto fds = socketDescriptors(info);
//   process:   Belcove info = belcoveFromHandOver(doc);   // adopts the named descriptors

#include "init/Belcove.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace init {

// The record as the hand-over document; with `withSockets` false every socket is null.
nlohmann::ordered_json handOverDocument(const Belcove& info, bool withSockets);
// Every socket descriptor of the record (each once), for the process that takes them over.
std::vector<int> socketDescriptors(const Belcove& info);
// Rebuilds the record. The descriptors the document names become the record's sockets (one
// handle per descriptor, marked close-on-exec so they reach no further program). Throws
// std::runtime_error for a document that is not a record.
Belcove belcoveFromHandOver(const nlohmann::ordered_json& document);

// What a process starts with: the record rebuilt from its hand-over document; a record of an
// UNKNOWN board (with the reason as a warning line, also logged) when it got none or a bad one.
Belcove receiveBelcove(const nlohmann::ordered_json& document);

// MainBoardType from its text form; none for an unknown text.
std::optional<MainBoardType> mainBoardTypeFrom(std::string_view text);

}  // namespace init
