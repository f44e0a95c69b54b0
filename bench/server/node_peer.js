'use strict';
// The peer of the profile routes: what Node.js does with the same requests in its plainest
// form, JSON.parse and a Map. POST /api/profiles parses the body, keeps it under its id and
// answers it written again; GET /api/profiles/{id} answers the kept text.
// Usage: node bench/server/node_peer.js port
const http = require('node:http');

const profiles = new Map();
const server = http.createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/api/profiles') {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      let profile;
      try {
        profile = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        res.writeHead(400).end();
        return;
      }
      const text = JSON.stringify(profile);
      profiles.set(profile.id, text);
      res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' }).end(text);
    });
    return;
  }
  const id = req.method === 'GET' && req.url.startsWith('/api/profiles/') ? req.url.slice(14) : null;
  const text = id === null ? undefined : profiles.get(decodeURIComponent(id));
  if (text === undefined) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' }).end(text);
});
server.keepAliveTimeout = 300_000;
server.listen(Number(process.argv[2]), '127.0.0.1');
