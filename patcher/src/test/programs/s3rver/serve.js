'use strict';
// A local S3-compatible server over TLS for the upload tests.
// Usage: node serve.js <data folder> <key.pem> <cert.pem> <request log> <bucket>...
// Credentials come from S3_ACCESS_KEY and S3_SECRET_KEY, so that requests signed with any other
// access key are refused. Every finished request is appended to the request log as
// "METHOD path status", in the order the server answered them. Prints "port <n>" once
// listening; stops when its standard input closes.
const fs = require('fs');
const S3rver = require('s3rver');
const AWSAccount = require('s3rver/lib/models/account');

const [directory, keyFile, certFile, requestLog, ...buckets] = process.argv.slice(2);
AWSAccount.DUMMY_ACCOUNT.revokeAccessKey('S3RVER');
AWSAccount.DUMMY_ACCOUNT.createKeyPair(process.env.S3_ACCESS_KEY, process.env.S3_SECRET_KEY);

const server = new S3rver({
  address: '127.0.0.1',
  port: 0,
  key: fs.readFileSync(keyFile),
  cert: fs.readFileSync(certFile),
  silent: true,
  directory,
  vhostBuckets: false,
  configureBuckets: buckets.map((name) => ({ name })),
});

server.run().then(({ port }) => {
  server.httpServer.on('request', (request, response) => {
    response.on('finish', () => {
      fs.appendFileSync(requestLog, `${request.method} ${request.url} ${response.statusCode}\n`);
    });
  });
  process.stdout.write(`port ${port}\n`);
}, (error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
