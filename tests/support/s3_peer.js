'use strict';
// An S3-compatible test server that checks request signatures: an s3rver store on an
// internal loopback port behind a front that recomputes every request's AWS Signature
// Version 4 with an independent implementation (@smithy/signature-v4) and refuses a
// mismatch with 403, as the real service does. It also checks the declared payload hash
// against the body.
//
// Usage: node s3_peer.js --dir DIR --access-key ID --secret-key SECRET [--bucket NAME]...
//                        [--region REGION] [--vhost-domain DOMAIN] [--drop-put SUBSTRING]
//                        [--fail-put SUBSTRING] [--port N]
// Prints "listening PORT" on standard output once ready. Virtual-host addressing: a Host of
// BUCKET.DOMAIN (DOMAIN from --vhost-domain, default "localhost") addresses BUCKET.
// --drop-put closes the connection in the middle of a PUT whose path contains SUBSTRING;
// --fail-put answers such a PUT with 500 InternalError.
// Unsigned requests to /__peer/requests return the request log (one JSON object per line:
// method, bucket, key) for tests that count requests.

const http = require('http');
const crypto = require('crypto');
const path = require('path');
const S3rver = require('s3rver');
const { SignatureV4 } = require('@smithy/signature-v4');
const { Hash } = require('@smithy/hash-node');

function parseArgs(argv) {
  const opts = { buckets: [], port: 0, region: '', vhostDomain: 'localhost' };
  for (let i = 0; i < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`missing value for ${flag}`);
    switch (flag) {
      case '--dir': opts.dir = value; break;
      case '--access-key': opts.accessKey = value; break;
      case '--secret-key': opts.secretKey = value; break;
      case '--bucket': opts.buckets.push(value); break;
      case '--region': opts.region = value; break;
      case '--vhost-domain': opts.vhostDomain = value; break;
      case '--drop-put': opts.dropPut = value; break;
      case '--fail-put': opts.failPut = value; break;
      case '--port': opts.port = Number(value); break;
      default: throw new Error(`unknown flag ${flag}`);
    }
  }
  if (!opts.dir || !opts.accessKey || !opts.secretKey) {
    throw new Error('--dir, --access-key and --secret-key are required');
  }
  return opts;
}

function s3Error(res, status, code, message) {
  const body = '<?xml version="1.0" encoding="UTF-8"?>\n' +
      `<Error><Code>${code}</Code><Message>${message}</Message></Error>`;
  res.writeHead(status, { 'Content-Type': 'application/xml', 'Content-Length': body.length });
  res.end(body);
}

// "AWS4-HMAC-SHA256 Credential=ID/DATE/REGION/SERVICE/aws4_request, SignedHeaders=a;b,
// Signature=HEX" into its parts, or null.
function parseAuthorization(value) {
  const m = /^AWS4-HMAC-SHA256 Credential=([^,]+),\s*SignedHeaders=([^,]+),\s*Signature=([0-9a-f]{64})$/
      .exec(value || '');
  if (!m) return null;
  const scope = m[1].split('/');
  if (scope.length !== 5 || scope[4] !== 'aws4_request') return null;
  return {
    accessKey: scope[0], date: scope[1], region: scope[2], service: scope[3],
    signedHeaders: m[2].split(';'), signature: m[3],
  };
}

function parseAmzDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text || '');
  if (!m) return null;
  return new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]));
}

function parseQuery(raw) {
  const query = {};
  if (!raw) return query;
  for (const pair of raw.split('&')) {
    if (pair === '') continue;
    const eq = pair.indexOf('=');
    const k = decodeURIComponent(eq < 0 ? pair : pair.slice(0, eq));
    const v = eq < 0 ? '' : decodeURIComponent(pair.slice(eq + 1));
    if (k in query) query[k] = [].concat(query[k], v); else query[k] = v;
  }
  return query;
}

// Where the request goes: the bucket from the host name (virtual-host style) or from the
// first path segment (path style), and the path to hand to the store.
function route(req, opts) {
  const host = (req.headers.host || '').replace(/:\d+$/, '');
  const [rawPath] = req.url.split('?');
  const suffix = '.' + opts.vhostDomain;
  if (host.endsWith(suffix) && host.length > suffix.length) {
    const bucket = host.slice(0, -suffix.length);
    return { bucket, storePath: '/' + bucket + rawPath, key: decodeURIComponent(rawPath.slice(1)) };
  }
  const rest = rawPath.slice(1);
  const slash = rest.indexOf('/');
  const bucket = decodeURIComponent(slash < 0 ? rest : rest.slice(0, slash));
  const key = slash < 0 ? '' : decodeURIComponent(rest.slice(slash + 1));
  return { bucket, storePath: rawPath, key };
}

async function verify(req, body, opts) {
  const auth = parseAuthorization(req.headers.authorization);
  if (!auth) return [403, 'AccessDenied', 'missing or malformed AWS4-HMAC-SHA256 authorization'];
  if (auth.accessKey !== opts.accessKey) {
    return [403, 'InvalidAccessKeyId', 'the access key id does not exist'];
  }
  if (auth.service !== 's3') return [403, 'SignatureDoesNotMatch', 'wrong service in scope'];
  if (opts.region && auth.region !== opts.region) {
    return [400, 'AuthorizationHeaderMalformed', `the region ${auth.region} is wrong`];
  }
  const date = parseAmzDate(req.headers['x-amz-date']);
  if (!date) return [403, 'AccessDenied', 'missing x-amz-date'];
  if (Math.abs(Date.now() - date.getTime()) > 15 * 60 * 1000) {
    return [403, 'RequestTimeTooSkewed', 'request time too skewed'];
  }
  for (const required of ['host', 'x-amz-date', 'x-amz-content-sha256']) {
    if (!auth.signedHeaders.includes(required)) {
      return [403, 'AccessDenied', `${required} is not signed`];
    }
  }
  const declared = req.headers['x-amz-content-sha256'];
  if (declared !== 'UNSIGNED-PAYLOAD') {
    const actual = crypto.createHash('sha256').update(body).digest('hex');
    if (declared !== actual) {
      return [400, 'XAmzContentSHA256Mismatch', 'the payload hash does not match the body'];
    }
  }
  const headers = {};
  for (const name of auth.signedHeaders) {
    const value = req.headers[name];
    if (value === undefined) return [403, 'AccessDenied', `signed header ${name} is missing`];
    headers[name] = Array.isArray(value) ? value.join(',') : value;
  }
  const [rawPath, rawQuery] = req.url.split('?');
  const signer = new SignatureV4({
    service: 's3',
    region: auth.region,
    credentials: { accessKeyId: opts.accessKey, secretAccessKey: opts.secretKey },
    sha256: Hash.bind(null, 'sha256'),
    uriEscapePath: false,
    applyChecksum: false,
  });
  const signed = await signer.sign({
    method: req.method,
    protocol: 'http:',
    hostname: headers.host.replace(/:\d+$/, ''),
    path: rawPath,
    query: parseQuery(rawQuery),
    headers,
  }, { signingDate: date, signableHeaders: new Set(auth.signedHeaders) });
  const expected = parseAuthorization(signed.headers.authorization);
  if (!expected || expected.signedHeaders.join(';') !== auth.signedHeaders.join(';') ||
      !crypto.timingSafeEqual(Buffer.from(expected.signature), Buffer.from(auth.signature))) {
    return [403, 'SignatureDoesNotMatch',
      'the request signature we calculated does not match the signature you provided'];
  }
  return null;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const store = new S3rver({
    address: '127.0.0.1', port: 0, silent: true, directory: path.resolve(opts.dir),
    vhostBuckets: false, configureBuckets: opts.buckets.map(name => ({ name })),
  });
  const inner = await store.run();
  const innerPort = inner.port;
  const requests = [];

  const front = http.createServer((req, res) => {
    if (req.url === '/__peer/requests') {
      const text = requests.map(r => JSON.stringify(r) + '\n').join('');
      res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
      res.end(text);
      return;
    }
    const where = route(req, opts);
    requests.push({ method: req.method, bucket: where.bucket, key: where.key });
    const matches = s => s && req.method === 'PUT' && req.url.includes(s);
    const chunks = [];
    let received = 0;
    req.on('data', chunk => {
      chunks.push(chunk);
      received += chunk.length;
      if (matches(opts.dropPut) && received > 0) req.socket.destroy();
    });
    req.on('end', async () => {
      if (matches(opts.dropPut)) { req.socket.destroy(); return; }
      const body = Buffer.concat(chunks);
      let refusal;
      try {
        refusal = await verify(req, body, opts);
      } catch (err) {
        refusal = [403, 'SignatureDoesNotMatch', String(err.message)];
      }
      if (refusal) return s3Error(res, ...refusal);
      if (matches(opts.failPut)) return s3Error(res, 500, 'InternalError', 'injected failure');
      const headers = { ...req.headers };
      delete headers.authorization;
      headers.host = `127.0.0.1:${innerPort}`;
      headers['content-length'] = String(body.length);
      delete headers['transfer-encoding'];
      const [, rawQuery] = req.url.split('?');
      const forward = http.request({
        host: '127.0.0.1', port: innerPort, method: req.method, headers,
        path: where.storePath + (rawQuery !== undefined ? '?' + rawQuery : ''),
      }, answer => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      });
      forward.on('error', err => s3Error(res, 502, 'InternalError', String(err.message)));
      forward.end(body);
    });
  });
  front.keepAliveTimeout = 30000;
  front.listen(opts.port, '127.0.0.1', () => {
    process.stdout.write(`listening ${front.address().port}\n`);
  });
  const stop = () => { front.close(); store.close().finally(() => process.exit(0)); };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main().catch(err => {
  process.stderr.write(`s3_peer: ${err.stack || err}\n`);
  process.exit(1);
});
