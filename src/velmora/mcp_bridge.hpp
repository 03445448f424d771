#pragma once

namespace velmora {

// `velmora --mcp`: the Model Context Protocol over standard input and output, for clients that start
// their servers as programs. Each line read is one JSON-RPC message, posted to "/mcp" of the program
// already running for this user (address, port and MCP token from its settings file); each message of the
// answers is written as one line. Starts nothing itself: without a running program, with MCP turned off
// or the token refused, it says so on the error stream and returns a non-zero status. Returns 0 when
// standard input ends.
int run_mcp_bridge();

}  // namespace velmora
