// The least one request through the network server can cost on this machine: the same HTTP
// library, TLS, keep-alive and TCP_NODELAY as mdserver and mdhost, a request and an answer of
// the size of an uncached resolution, and a handler that does nothing. Not part of the tests;
// resolution_ratio.sh builds and runs it beside the resolution figures.
//   https_floor CERT.pem KEY.pem [CALLS=2000]
// Prints "floor US" (wall microseconds per request) and "floorcpu US" (CPU of both sides).
#include <httplib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: https_floor CERT.pem KEY.pem [CALLS]\n");
    return 2;
  }
  const int calls = argc > 3 ? std::atoi(argv[3]) : 2000;
  httplib::SSLServer server(argv[1], argv[2]);
  if (!server.is_valid()) {
    std::fprintf(stderr, "https_floor: cannot use %s and %s\n", argv[1], argv[2]);
    return 2;
  }
  server.set_tcp_nodelay(true);
  server.set_keep_alive_timeout(1);
  server.set_keep_alive_max_count(1000000);
  server.Post("/v1/operations/resolveUri", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Mdserver-Instance", "0123456789abcdef");
    res.set_header("Cache-Control", "no-store");
    res.set_content(R"({"status":0,"objects":[{"id":"A0000002.TABLE001","type":"PhysicalTable",)"
                    R"("name":"T0000001","description":"","key":5}],"changes":"0123456789abcdef"})",
                    "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  httplib::SSLClient client("127.0.0.1", port);
  client.enable_server_certificate_verification(true);
  client.set_ca_cert_path(argv[1]);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const httplib::Headers headers{
      {"Authorization", "Bearer mds1.0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}};
  const std::string body = R"({"uri":"vqsobj:PhysicalTable?@Name='T0000001'"})";
  int failures = 0;
  for (int i = 0; i < 20; ++i) failures += !client.Post("/v1/operations/resolveUri", headers, body, "application/json");
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = cpuSeconds();
  for (int i = 0; i < calls; ++i) {
    failures += !client.Post("/v1/operations/resolveUri", headers, body, "application/json");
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
