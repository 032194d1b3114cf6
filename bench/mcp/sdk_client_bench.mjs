// The same MCP work as bench_mcp, done by the official TypeScript SDK client in node, for
// comparison: list the tools of server-everything, and one echo call, each over a connection
// of its own (start, handshake, request, close).
//   node sdk_client_bench.mjs <peers dir> [iterations] [http url]
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const peers = process.argv[2];
const iterations = Number(process.argv[3] ?? 20);
const httpUrl = process.argv[4];
const sdk = (p) => import(pathToFileURL(path.join(peers, 'node_modules/@modelcontextprotocol/sdk/dist/esm', p)).href);
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');
const { StreamableHTTPClientTransport } = await sdk('client/streamableHttp.js');
const everything = path.join(peers, 'node_modules/@modelcontextprotocol/server-everything/dist/index.js');

function transport(kind) {
  if (kind === 'stdio')
    return new StdioClientTransport({ command: 'node', args: [everything, 'stdio'], stderr: 'ignore' });
  return new StreamableHTTPClientTransport(new URL(httpUrl));
}

async function once(kind, op) {
  const client = new Client({ name: 'bench', version: '1.0.0' });
  const t = transport(kind);
  await client.connect(t);
  if (op === 'list') await client.listTools();
  else await client.callTool({ name: 'echo', arguments: { message: 'hi' } });
  if (kind === 'http') await t.terminateSession();
  await client.close();
}

const kinds = httpUrl ? ['stdio', 'http'] : ['stdio'];
for (const kind of kinds) {
  for (const op of ['list', 'call']) {
    await once(kind, op);  // warm-up
    const times = [];
    for (let i = 0; i < iterations; i++) {
      const t0 = process.hrtime.bigint();
      await once(kind, op);
      times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
    times.sort((a, b) => a - b);
    const mean = times.reduce((a, b) => a + b, 0) / times.length;
    console.log(`sdk ${kind} ${op}: median ${times[times.length >> 1].toFixed(1)} ms, mean ${mean.toFixed(1)} ms`);
  }
}
