// The least one request through the network server can cost on this machine: the same HTTP
// library, TLS, keep-alive and TCP_NODELAY as mdserver and mdhost, a request and an answer of
// the size of an uncached resolution, and a handler that does nothing. Not part of the tests;
// resolution_ratio.sh builds and runs it beside the resolution figures.
//   https_floor CERT.pem KEY.pem [CALLS=2000]
// Prints "floor US" (wall microseconds per request) and "floorcpu US" (CPU of both sides).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "floor_server.h"

using floorbench::cpuSeconds;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: https_floor CERT.pem KEY.pem [CALLS]\n");
    return 2;
  }
  const int calls = argc > 3 ? std::atoi(argv[3]) : 2000;
  httplib::SSLServer server(argv[1], argv[2]);
  std::thread serving;
  const int port = floorbench::startFloorServer(server, 1, serving);
  if (port < 0) {
    std::fprintf(stderr, "https_floor: cannot use %s and %s\n", argv[1], argv[2]);
    return 2;
  }
  httplib::SSLClient client("127.0.0.1", port);
  client.enable_server_certificate_verification(true);
  client.set_ca_cert_path(argv[1]);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const httplib::Headers headers{
      {"Authorization", "Bearer mds1.0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}};
  const std::string body = R"({"uri":"vqsobj:PhysicalTable?@Name='T0000001'"})";
  int failures = 0;
  for (int i = 0; i < 20; ++i) failures += !client.Post(floorbench::kPath, headers, body, "application/json");
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = cpuSeconds();
  for (int i = 0; i < calls; ++i) {
    failures += !client.Post(floorbench::kPath, headers, body, "application/json");
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpuSeconds() - cpuStart;
  client.stop();
  server.stop();
  serving.join();
  if (failures) {
    std::fprintf(stderr, "https_floor: %d requests failed\n", failures);
    return 1;
  }
  std::printf("floor %.1f\nfloorcpu %.1f\n", wall / calls * 1e6, cpu / calls * 1e6);
  return 0;
}
