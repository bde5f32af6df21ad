// Compiled (not run) in CI against the package's declarations, as an ES module importing by name.
import {
  GCIRResponseFormat, TavriloNapiInternal, TavriloUser, experimental, type DynamicConfig, type Experiment,
  type OperationResult, type TavriloOptions,
} from 'tavrilo-server-core-node';
import tavrilo from 'tavrilo-server-core-node';

const options: TavriloOptions = {
  environment: 'staging',
  outputLogLevel: 'warn',
  specsSyncIntervalMs: 10_000,
  globalCustomFields: { region: 'eu', tier: 2 },
  outputLoggerProvider: { warn: (tag: string, message: string) => void `${tag}: ${message}` },
  exposureAdapter: { send: async (records) => ({ accepted: records.length >= 0 }) },
};

export async function main(): Promise<OperationResult> {
  const client = new TavriloNapiInternal('secret-key', options);
  const init = await client.initialize();
  if (!init.isSuccess) throw new Error(init.error);

  const anonymous: TavriloUser = tavrilo.TavriloUser.withCustomIDs({ deviceID: 'd-1' });
  void anonymous;
  const user = new TavriloUser({ userID: 'user-1', email: 'a@example.com', custom: { plan: 'pro' } });
  user.country = 'DE';
  const on: boolean = client.checkGate(user, 'new_checkout');
  const config: DynamicConfig = client.__INTERNAL_getDynamicConfig(user, 'pricing');
  const price = config.value?.['price'] ?? 10;
  const experiment: Experiment = client.__INTERNAL_getExperiment(user, 'button_color', { enforceTargeting: true });
  const layer = client.__INTERNAL_getLayer(user, 'checkout_layer');
  client.__INTERNAL_logLayerParamExposure(layer.__exposure, 'steps');
  client.logEvent(user, 'purchase', 9.99, { price: String(price), group: experiment.groupName ?? '' });
  client.overrideGate('new_checkout', !on, 'user-1');
  const id: string = client.__INTERNAL_subscribe('gate_evaluated', (json: string) => void JSON.parse(json));
  client.unsubscribeById(id);
  const gcir: string | null = client.getClientInitializeResponse(user, { responseFormat: GCIRResponseFormat.InitializeV2 });
  void gcir;
  const flushed = await client.flushExposures(1000);
  if (flushed.deadlineExpired) await client.flushEvents();
  return client.shutdown(3000);
}

export function queued(client: TavriloNapiInternal): number {
  const stats = client.getDeliveryQueueStats();
  return stats.mode === 'byo' ? (client.getExposureDeliveryStats()?.pendingCount ?? 0) : stats.shared.retainedCount;
}

export async function enriched(client: TavriloNapiInternal): Promise<boolean> {
  const proxy = experimental.ForwardProxyUserEnrichmentProvider.create('secret-key', { url: 'http://proxy:8000' });
  const user: TavriloUser = await new experimental.TavriloFPUserBuilder(proxy, { userID: 'user-1' }).build();
  return client.checkGate(user, 'vip_gate');
}
