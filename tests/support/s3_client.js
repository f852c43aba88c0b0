'use strict';
// An independent S3 client for tests: lists a bucket (path-style, signed with
// @smithy/signature-v4) and prints one JSON array of the objects with the metadata a HEAD
// request returns: [{"key", "etag", "size", "content_type", "cache_control", "body_sha256"}].
//
// Usage: node s3_client.js --endpoint http://127.0.0.1:PORT --bucket NAME
//                          --access-key ID --secret-key SECRET [--region REGION]

const http = require('http');
const crypto = require('crypto');
const { SignatureV4 } = require('@smithy/signature-v4');
const { Hash } = require('@smithy/hash-node');

function parseArgs(argv) {
  const opts = { region: 'us-east-1' };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '').replace(/-(.)/g, (_, c) => c.toUpperCase());
    opts[key] = argv[i + 1];
  }
  return opts;
}

function encodeKey(key) {
  return key.split('/').map(s => encodeURIComponent(s).replace(/[!'()*]/g,
      c => '%' + c.charCodeAt(0).toString(16).toUpperCase())).join('/');
}

async function request(opts, method, path, query) {
  const url = new URL(opts.endpoint);
  const signer = new SignatureV4({
    service: 's3', region: opts.region, uriEscapePath: false, applyChecksum: false,
    credentials: { accessKeyId: opts.accessKey, secretAccessKey: opts.secretKey },
    sha256: Hash.bind(null, 'sha256'),
  });
  const emptyHash = crypto.createHash('sha256').update('').digest('hex');
  const signed = await signer.sign({
    method, protocol: 'http:', hostname: url.hostname, port: Number(url.port), path, query,
    headers: { host: url.host, 'x-amz-content-sha256': emptyHash },
  });
  const search = new URLSearchParams(query).toString();
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: url.hostname, port: url.port, method, headers: signed.headers,
      path: path + (search ? '?' + search : ''),
    }, res => {
      const chunks = [];
      res.on('data', c => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers,
        body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const keys = [];
  let token;
  do {
    const query = { 'list-type': '2' };
    if (token) query['continuation-token'] = token;
    const res = await request(opts, 'GET', '/' + opts.bucket, query);
    if (res.status !== 200) throw new Error(`list: HTTP ${res.status}: ${res.body}`);
    const xml = res.body.toString();
    for (const m of xml.matchAll(/<Key>([^<]*)<\/Key>/g)) {
      keys.push(m[1].replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&gt;/g, '>')
          .replace(/&quot;/g, '"').replace(/&apos;/g, "'"));
    }
    const next = /<NextContinuationToken>([^<]*)<\/NextContinuationToken>/.exec(xml);
    token = /<IsTruncated>true<\/IsTruncated>/.test(xml) && next ? next[1] : undefined;
  } while (token);
  const objects = [];
  for (const key of keys) {
    const res = await request(opts, 'GET', '/' + opts.bucket + '/' + encodeKey(key), {});
    if (res.status !== 200) throw new Error(`get ${key}: HTTP ${res.status}`);
    objects.push({
      key,
      etag: (res.headers.etag || '').replace(/"/g, ''),
      size: res.body.length,
      content_type: res.headers['content-type'] || '',
      cache_control: res.headers['cache-control'] || '',
      body_sha256: crypto.createHash('sha256').update(res.body).digest('hex'),
    });
  }
  process.stdout.write(JSON.stringify(objects) + '\n');
}

main().catch(err => {
  process.stderr.write(`s3_client: ${err.message}\n`);
  process.exit(1);
});
