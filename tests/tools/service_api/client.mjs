// Asks the NATS service API through the nats package's own service client
// and prints what it found as one JSON object:
//   node client.mjs URL [NAME [ID]]
// {"ping": [...], "info": [...], "stats": [...]}, each filtered by NAME and ID
// when given.
import { connect } from "nats";

const [url, name, id] = process.argv.slice(2);
const nc = await connect({ servers: url });
const client = nc.services.client({ maxWait: 1500 });

async function collect(answers) {
  const found = [];
  for await (const answer of await answers) found.push(answer);
  return found;
}

const result = {
  ping: await collect(client.ping(name, id)),
  info: await collect(client.info(name, id)),
  stats: await collect(client.stats(name, id)),
};
await nc.close();
console.log(JSON.stringify(result));
