// One session of the official MCP SDK's Streamable HTTP client against the
// bridge: node sdk_session.mjs URL TOKEN. The user interface on the other side
// offers the tools "echo" (answers its text) and "hold" (answered only when the
// test lets them go). Prints "session ok" after connect, tools/list, tools/call
// and ping without an error; "refused N" as the concurrent calls are refused;
// and last one line "done {json}" with what it saw. Exits 1 with "FAIL why".

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, token] = process.argv.slice(2);
const say = (line) => process.stdout.write(line + '\n');
const fail = (why) => {
    say('FAIL ' + why);
    process.exit(1);
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every HTTP exchange the transport makes, with its answer's status.
const exchanges = [];
const recordingFetch = async (input, init) => {
    const response = await fetch(input, init);
    exchanges.push({ method: init?.method ?? 'GET', status: response.status });
    return response;
};

const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { 'x-korvanel-mcp-token': token } },
    fetch: recordingFetch,
});
const client = new Client({ name: 'korvanel-sdk-test', version: '1.0.0' });
const errors = [];
client.onerror = (error) => errors.push({ code: error?.code ?? null, message: String(error?.message ?? error) });

try {
    await client.connect(transport);
    // After notifications/initialized the transport asks for an event stream
    // with a GET on its own; a server without one answers 405.
    for (let i = 0; i < 400 && !exchanges.some((e) => e.method === 'GET'); ++i) await sleep(25);
    const get = exchanges.find((e) => e.method === 'GET');
    if (!get) fail('the transport never asked for an event stream');
    if (get.status !== 405) fail('the event stream GET was answered ' + get.status);

    const listed = await client.listTools();
    const names = listed.tools.map((tool) => tool.name).sort();
    if (JSON.stringify(names) !== JSON.stringify(['echo', 'hold'])) fail('tools/list gave ' + JSON.stringify(names));
    const echoed = await client.callTool({ name: 'echo', arguments: { text: 'hello bridge' } });
    if (echoed.content?.[0]?.text !== 'hello bridge') fail('tools/call gave ' + JSON.stringify(echoed));
    await client.ping();
    if (errors.length > 0) fail('the error callback fired: ' + JSON.stringify(errors));
    say('session ok');
} catch (error) {
    fail('session: ' + (error?.stack ?? error));
}

const outcome = (promise) =>
    promise.then(
        () => ({ answered: true }),
        (error) => ({ answered: false, code: error?.code ?? null, message: String(error?.message ?? error) }),
    );

// A request whose body is over the bridge's 1 MiB.
const oversized = await outcome(client.callTool({ name: 'echo', arguments: { text: 'x'.repeat(1100000) } }));

// Forty calls at once against the bridge's 32 connections: the user interface
// holds the ones that reach it until the test has seen the rest refused.
let refused = 0;
const calls = Array.from({ length: 40 }, (_, n) =>
    outcome(client.callTool({ name: 'hold', arguments: { n } })).then((result) => {
        if (!result.answered) say('refused ' + ++refused);
        return result;
    }),
);
const concurrent = await Promise.all(calls);

say(
    'done ' +
        JSON.stringify({
            oversized,
            answered: concurrent.filter((c) => c.answered).length,
            refusals: concurrent.filter((c) => !c.answered),
            errors,
        }),
);
await client.close();
process.exit(0);
