// Every area of the fake venue's REST side. An area is { name, init(venue)?, routes: [...] }:
// add one module per area and one line here.
import { health } from './health.mjs';
import { livescores } from './livescores.mjs';
import { insight } from './insight.mjs';
import { orders } from './orders.mjs';
import { marketReads } from './market-reads.mjs';
import { account } from './account.mjs';
import { chainRpc } from './chain-rpc.mjs';
import { gateway } from './gateway.mjs';
import { radar } from './radar.mjs';
import { rewards } from './rewards.mjs';
import { catalogue } from './catalogue.mjs';
import { relayer } from './relayer.mjs';

export const areas = [health, rewards, livescores, insight, orders, marketReads, account, chainRpc, gateway, radar, relayer, catalogue];
