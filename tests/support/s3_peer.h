// Starts the signature-checking S3 test server (s3_peer.js) on a free loopback port for one
// test, lists buckets through an independent signing client, and reads the request log.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace quolm::testing {

struct S3PeerOptions {
  std::string access_key = "AKIDQUOLMTEST";
  std::string secret_key = "quolm-test-secret-0123456789";
  std::vector<std::string> buckets = {"site"};
  std::string region = "us-east-1";  // empty: any region is accepted
  std::string drop_put;              // close the connection mid-PUT for paths containing this
  std::string fail_put;              // answer 500 to PUTs of paths containing this
};

// One object as the independent client sees it.
struct S3Object {
  std::string key;
  std::string etag;
  long size = 0;
  std::string content_type;
  std::string cache_control;
  std::string body_sha256;
};

// One request the server received.
struct S3Request {
  std::string method;
  std::string bucket;
  std::string key;
};

class S3Peer {
 public:
  // Starts the server; a missing node or npm package fails the test.
  explicit S3Peer(S3PeerOptions options = {});
  ~S3Peer();
  S3Peer(const S3Peer&) = delete;
  S3Peer& operator=(const S3Peer&) = delete;

  int port() const { return port_; }
  const S3PeerOptions& options() const { return options_; }
  // "http://127.0.0.1:PORT".
  std::string Endpoint() const;
  // Every object of the bucket, sorted by key, read with the independent client.
  std::vector<S3Object> List(const std::string& bucket = "site") const;
  // The requests received so far, in order.
  std::vector<S3Request> Requests() const;

 private:
  S3PeerOptions options_;
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quolm::testing
