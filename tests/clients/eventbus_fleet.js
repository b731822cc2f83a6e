// Many bridge clients in one process, for the delivery tests and the benchmark.
//
//   node eventbus_fleet.js <url> <clients> <address> <expected messages> [--transports=...]
//
// Opens <clients> event-bus clients, each registered for <address>, and prints "ready" once the
// server has handled every registration. Then it counts the messages received, each body a
// distinct text, and prints, once <expected> have arrived or 20 s after the last one:
//   done <received> <duplicates> <fewest per client> <most per client>
// and ends. On standard input "exit" ends it at once.
'use strict';

require('./insecure_tls');

const readline = require('readline');
const EventBus = require('@vertx/eventbus-bridge-client.js');

const [url, clientText, address, expectedText, ...flags] = process.argv.slice(2);
const clients = Number(clientText);
const expected = Number(expectedText);
const transports = flags.find((f) => f.startsWith('--transports='));
const options = { vertxbus_ping_interval: 5000 };
if (transports) options.transports = transports.slice('--transports='.length).split(',');

const seen = new Set();
const perClient = new Array(clients).fill(0);
let received = 0;
let duplicates = 0;
let ready = 0;
let finished = false;
let idle = null;

const finish = () => {
  if (finished) return;
  finished = true;
  const fewest = Math.min(...perClient);
  const most = Math.max(...perClient);
  process.stdout.write(`done ${received} ${duplicates} ${fewest} ${most}\n`, () => process.exit(0));
};
const arm = () => {
  if (idle) clearTimeout(idle);
  idle = setTimeout(finish, 20000);
};

for (let i = 0; i < clients; i++) {
  const bus = new EventBus(url, options);
  bus.onopen = () => {
    bus.registerHandler(address, (error, message) => {
      if (error) return;
      received++;
      perClient[i]++;
      if (seen.has(message.body)) duplicates++;
      else seen.add(message.body);
      arm();
      if (received >= expected) finish();
    });
    // Refused after the registration has been handled.
    bus.publish('/ready', '');
  };
  bus.onerror = (error) => {
    if (error && error.body === 'access_denied') {
      ready++;
      if (ready === clients) {
        process.stdout.write('ready\n');
        arm();
      }
    }
  };
  bus.onclose = () => {};
}

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (line === 'exit') process.exit(0);
});
