// Type declarations of the native module loaded by node/index.js.

/** A JSON value as the SDK returns it. */
export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };
export type JsonObject = { [key: string]: JsonValue };

/** Settlement of initialize, shutdown and the flushes: promises resolve, they never reject. */
export interface OperationResult {
  isSuccess: boolean;
  /** Why it failed; absent on success. */
  error?: string;
}

/** Settlement of flushExposures. */
export interface ExposureFlushResult {
  watermark: number;
  accepted: number;
  pending: number;
  terminalUnaccepted: number;
  deadlineExpired: boolean;
}

// ---------------------------------------------------------------- user

export type UserAttributeValue = JsonValue;

/** The record given to `new TavriloUser(...)`; an unknown key is ignored. */
export interface TavriloUserArgs {
  userID?: string;
  customIDs?: Record<string, string>;
  email?: string;
  ip?: string;
  userAgent?: string;
  country?: string;
  locale?: string;
  appVersion?: string;
  custom?: Record<string, UserAttributeValue>;
  privateAttributes?: Record<string, UserAttributeValue>;
  tavriloEnvironment?: Record<string, string>;
}

/** The user an evaluation is made for. Every attribute can be read and replaced. */
export class TavriloUser {
  constructor(args: TavriloUserArgs);
  static withUserID(userID: string): TavriloUser;
  static withCustomIDs(customIDs: Record<string, string>): TavriloUser;
  userID: string | null;
  customIDs: Record<string, string> | null;
  email: string | null;
  ip: string | null;
  userAgent: string | null;
  country: string | null;
  locale: string | null;
  appVersion: string | null;
  custom: Record<string, UserAttributeValue> | null;
  privateAttributes: Record<string, UserAttributeValue> | null;
  tavriloEnvironment: Record<string, string> | null;
  toJSON(): JsonObject;
}

// ---------------------------------------------------------------- results

export interface EvaluationDetails {
  /** Where the value came from, e.g. "Network:Recognized", "NoValues", "LocalOverride". */
  reason: string;
  /** Time of the specs in use (ms since the epoch), or null before any. */
  lcut: number | null;
  received_at: number | null;
  version: number | null;
}

export interface SecondaryExposure {
  gate: string;
  gateValue: string;
  ruleID: string;
}

interface EvaluationResult {
  name: string;
  ruleID: string;
  idType: string | null;
  details: EvaluationDetails;
}

export interface FeatureGate extends EvaluationResult {
  value: boolean;
}

export interface DynamicConfig extends EvaluationResult {
  /** The config's value; absent when nothing was found. */
  value?: JsonObject;
}

export interface Experiment extends DynamicConfig {
  groupName: string | null;
  isExperimentActive: boolean;
  secondaryExposures?: SecondaryExposure[];
}

/** Opaque record naming a layer evaluation; hand it to `__INTERNAL_logLayerParamExposure`. */
export class LayerParamExposureData {
  private constructor();
}

export interface Layer extends EvaluationResult {
  value?: JsonObject;
  groupName: string | null;
  isExperimentActive: boolean;
  allocatedExperimentName: string | null;
  secondaryExposures?: SecondaryExposure[];
  __exposure: LayerParamExposureData;
}

/** An experiment as one of its groups gives it, without evaluating a user. */
export type RawExperiment = Partial<Omit<Experiment, 'secondaryExposures'>> & { secondaryExposures?: SecondaryExposure[] };

export interface ExperimentGroup {
  groupName: string;
  ruleId: string;
  idType: string;
  returnValue: JsonObject;
}

/** The user agent as the evaluator parses it; null where the parser found nothing. */
export interface ParsedUserAgent {
  os_name: string | null;
  os_version: string | null;
  browser_name: string | null;
  browser_version: string | null;
}

export interface ExperimentGroups {
  isExperimentActive?: boolean;
  groups: ExperimentGroup[];
}

/** The details of a parameter store; absent numbers are left out. */
export interface ParameterStoreEvaluationDetails {
  reason: string;
  lcut?: number;
  receivedAt?: number;
  version?: number;
}

/** A parameter store looked up for one user; only `getParameterStore` makes one. */
export class ParameterStore {
  private constructor();
  name: string;
  getEvaluationDetails(): ParameterStoreEvaluationDetails;
  /** The parameter evaluated for the store's user, or `fallback` when it is missing or of another type. */
  getValue(parameterName: string, fallback?: JsonValue): JsonValue;
  toJSON(): JsonObject;
}

// ---------------------------------------------------------------- evaluation options

export interface FeatureGateEvaluationOptions {
  disableExposureLogging?: boolean;
}
export type DynamicConfigEvaluationOptions = FeatureGateEvaluationOptions;
export type ParameterStoreEvaluationOptions = FeatureGateEvaluationOptions;
/** Sticky values of a user, as the persistent storage returns them. */
export type UserPersistedValues = Record<string, JsonObject>;
export interface ExperimentEvaluationOptions extends FeatureGateEvaluationOptions {
  enforceOverrides?: boolean;
  enforceTargeting?: boolean;
  userPersistedValues?: UserPersistedValues;
}
export interface LayerEvaluationOptions extends FeatureGateEvaluationOptions {
  userPersistedValues?: UserPersistedValues;
}

export interface ClientInitializeResponseOptions {
  hashAlgorithm?: 'djb2' | 'sha256' | 'none';
  clientSdkKey?: string;
  includeLocalOverrides?: boolean;
  featureGateFilter?: Iterable<string>;
  experimentFilter?: Iterable<string>;
  dynamicConfigFilter?: Iterable<string>;
  layerFilter?: Iterable<string>;
  paramStoreFilter?: Iterable<string>;
  responseFormat?: GCIRResponseFormat;
  removeIdType?: boolean;
  removeDefaultValueGates?: boolean;
  previousResponseHash?: string;
}

// ---------------------------------------------------------------- enums

export declare const GCIRResponseFormat: {
  readonly Initialize: 0;
  readonly InitializeWithSecondaryExposureMapping: 1;
  readonly InitializeV2: 2;
};
export type GCIRResponseFormat = (typeof GCIRResponseFormat)[keyof typeof GCIRResponseFormat];

export declare const OverrideAdapterType: { readonly LocalOverride: 0 };
export type OverrideAdapterType = (typeof OverrideAdapterType)[keyof typeof OverrideAdapterType];

// ---------------------------------------------------------------- adapters

/** Receives the SDK's own log lines instead of the console. */
export interface OutputLoggerProvider {
  initialize?(): void;
  debug?(tag: string, message: string): void;
  info?(tag: string, message: string): void;
  warn?(tag: string, message: string): void;
  error?(tag: string, message: string): void;
  shutdown?(): void;
}

/** Receives the SDK's metrics (counters, gauges, distributions). */
export interface ObservabilityClient {
  initialize?(): void;
  increment?(metricName: string, value: number, tags: Record<string, string> | null): void;
  gauge?(metricName: string, value: number, tags: Record<string, string> | null): void;
  dist?(metricName: string, value: number, tags: Record<string, string> | null): void;
  /** Called with `null`, then `[tag, errorText]`. */
  error?(unused: null, tagAndError: [string, string]): void;
}

/** Takes the exposure batches; only a promise resolving to exactly `{ accepted: true }` confirms delivery. */
export interface ExposureAdapter {
  send(records: JsonObject[]): Promise<{ accepted: boolean }>;
}

/** A shared store the SDK can read specs and ID lists from (and write them to). */
export interface DataStore {
  initialize?(): Promise<void>;
  shutdown?(): Promise<void>;
  get?(key: string): Promise<DataStoreResponse>;
  getBytes?(key: string): Promise<DataStoreBytesResponse>;
  set?(key: string, value: string, time: number | null): Promise<void>;
  /** `value` holds one number (0 to 255) per byte. */
  setBytes?(key: string, value: number[], time: number | null): Promise<void>;
  /** Asked with a request path or a data-store kind ("config_specs", "id_list_snapshot", ...). */
  supportPollingUpdatesFor?(pathOrKind: string): Promise<boolean>;
  supportsFeature?(kind: string): Promise<boolean>;
}
export interface DataStoreResponse {
  result?: string;
  time?: number;
}
export interface DataStoreBytesResponse {
  result?: Uint8Array | number[];
  time?: number;
}

/**
 * Keeps sticky experiment assignments between evaluations, under the key "unitID:idType".
 * `load` answers synchronously (a returned promise is not awaited) and is waited for at most
 * 5 s; `save` and `delete` are not waited for. A member set to `null` is switched off; every
 * member must be present.
 */
export interface PersistentStorage {
  load: ((key: string) => UserPersistedValues | null) | null;
  save: ((key: string, configName: string, data: JsonObject) => void) | null;
  delete: ((key: string, configName: string) => void) | null;
}

// ---------------------------------------------------------------- options

export interface SpecAdapterConfig {
  /** "network_http", "network_grpc_websocket" or "data_store". */
  adapterType: string;
  /** For "network_grpc_websocket": the forward proxy's "host:port". */
  specsUrl?: string;
  /** How long initialize waits for this source; 0 means 3000 ms. */
  initTimeoutMs: number;
  /** gRPC: "tls", "mtls" or absent (plain text). */
  authenticationMode?: string;
  /** gRPC TLS: the CA file that verifies the proxy (the system roots when absent). */
  caCertPath?: string;
  /** gRPC mutual TLS: the client's certificate and key files. */
  clientCertPath?: string;
  clientKeyPath?: string;
  /** gRPC TLS: the name the proxy's certificate must carry, when it differs from the address. */
  domainName?: string;
}

export interface OverrideAdapterConfig {
  adapterType: OverrideAdapterType;
}

export interface ProxyConfig {
  proxyHost?: string;
  proxyPort?: number;
  proxyAuth?: string;
  proxyProtocol?: string;
  caCertPath?: string;
}

export interface ConsoleCaptureOptions {
  enabled: boolean;
  logLevels?: string[];
  user?: TavriloUser;
  maxKeys?: number;
  maxDepth?: number;
  maxLength?: number;
}

/** Options of `new TavriloNapiInternal(sdkKey, options)`; every key is optional. */
export interface TavriloOptions {
  /** Shared store to read specs and ID lists from. */
  dataStore?: DataStore;
  /** Takes the exposure batches instead of the event endpoint. */
  exposureAdapter?: ExposureAdapter;
  /** Key layout in the data store: "v2" or "v3". */
  dataStoreKeySchemaVersion?: string;
  /** Drops every event and exposure. */
  disableAllLogging?: boolean;
  /** Skips the IP-to-country lookup. */
  disableCountryLookup?: boolean;
  /** No network traffic at all: no specs download, no event delivery. */
  disableNetwork?: boolean;
  /** Reuses one connection for event delivery. */
  logEventConnectionReuse?: boolean;
  /** Downloads ID lists and evaluates conditions on them. */
  enableIdLists?: boolean;
  /** Asks for specs as deltas against the ones held. */
  enableDcsDeltas?: boolean;
  /** Environment tier sent with every evaluation ("production", "staging", ...). */
  environment?: string;
  /** How often queued events are sent, in ms. */
  eventLoggingFlushIntervalMs?: number;
  /** Events held before a batch is sent. */
  eventLoggingMaxQueueSize?: number;
  /** Distinct exposures remembered to drop duplicates. */
  exposureDedupeMaxKeys?: number;
  /** Falls back to the default API when a configured specs source fails. */
  fallbackToTavriloApi?: boolean;
  /** Fields added to every user's custom attributes. */
  globalCustomFields?: Record<string, string | number | boolean | JsonValue[]>;
  /** How often ID lists are synced, in ms. */
  idListsSyncIntervalMs?: number;
  /** Timeout of one ID-list request, in ms. */
  idListsRequestTimeoutMs?: number;
  /** Where ID lists are listed. */
  idListsUrl?: string;
  /** Where ID-list files are downloaded. */
  downloadIdListFileApi?: string;
  /** How long initialize waits for the first specs, in ms. */
  initTimeoutMs?: number;
  /** Where events are sent. */
  logEventUrl?: string;
  /** Receives the SDK's metrics. */
  observabilityClient?: ObservabilityClient;
  /** "none", "error", "warn", "info" or "debug". */
  outputLogLevel?: string;
  /** Receives the SDK's log lines. */
  outputLoggerProvider?: OutputLoggerProvider;
  /** "gzip" or "dictionary" compression of downloaded specs. */
  configCompressionMode?: string;
  /** Enables the local override adapter. */
  overrideAdapterConfig?: OverrideAdapterConfig[];
  /** Service name reported with events and metrics. */
  serviceName?: string;
  /** Keeps sticky experiment assignments. */
  persistentStorage?: PersistentStorage;
  /** Specs sources, tried in order. */
  specAdaptersConfig?: SpecAdapterConfig[];
  /** How often specs are synced, in ms. */
  specsSyncIntervalMs?: number;
  /** Where specs are downloaded. */
  specsUrl?: string;
  /** initialize waits until the country lookup is loaded. */
  waitForCountryLookupInit?: boolean;
  /** initialize waits until the user-agent parser is loaded. */
  waitForUserAgentInit?: boolean;
  /** HTTP(S) proxy for every request. */
  proxyConfig?: ProxyConfig;
  /** Sends console lines as log-line events. */
  consoleCaptureOptions?: ConsoleCaptureOptions;
  /** Parses user agents with the full third-party rules. */
  useThirdPartyUaParser?: boolean;
  /** Names of experimental behaviours to switch on. */
  experimentalFlags?: Iterable<string>;
}

// ---------------------------------------------------------------- client

/** SDK events a listener can subscribe to; "*" is every one. */
export type SdkEventName = '*' | 'gate_evaluated' | 'dynamic_config_evaluated' | 'experiment_evaluated' |
  'layer_evaluated' | 'specs_updated' | (string & {});

/** Delivery to the application's exposure adapter; every count is a number. */
export interface ExposureDeliveryStats {
  admitted: number; accepted: number; attempts: number; sealedDrops: number; retryAttempts: number;
  overflowDrops: number; terminalUnaccepted: number; timeouts: number; lateCompletions: number;
  lateAccepted: number; pendingCount: number; pendingBytes: number; inFlightCount: number; inFlightBytes: number;
}

export interface EventClassStats {
  admitted: number; overflowDrops: number; retainedCount: number; retainedBytes: number;
  accepted: number; terminalUnaccepted: number;
}

export interface DeliveryQueueStats {
  /** With an exposure adapter ("byo"), the exposure delivery's statistics. */
  standard: EventClassStats | ExposureDeliveryStats;
  diagnostics: EventClassStats;
  shared: { retainedCount: number; retainedBytes: number; maxCount: number; maxBytes: number };
  http: {
    attempts: number; combinedBatches: number; diagnosticBatches: number; standardBatches: number;
    failures: number; acceptedStandard: number; acceptedDiagnostics: number;
  };
  mode: 'default' | 'byo';
}

export class TavriloNapiInternal {
  constructor(sdkKey: string, options?: TavriloOptions | null);

  initialize(): Promise<OperationResult>;
  /** Time-outs are in ms; absent means 3000. */
  shutdown(timeoutMs?: number | null): Promise<OperationResult>;
  flushEvents(): Promise<OperationResult>;
  flushDiagnostics(timeoutMs?: number | null): Promise<OperationResult>;
  flushExposures(timeoutMs?: number | null): Promise<ExposureFlushResult>;

  checkGate(user: TavriloUser, gateName: string, options?: FeatureGateEvaluationOptions): boolean;
  __INTERNAL_getFeatureGate(user: TavriloUser, gateName: string, options?: FeatureGateEvaluationOptions): FeatureGate;
  __INTERNAL_getDynamicConfig(user: TavriloUser, configName: string, options?: DynamicConfigEvaluationOptions): DynamicConfig;
  __INTERNAL_getExperiment(user: TavriloUser, experimentName: string, options?: ExperimentEvaluationOptions): Experiment;
  /** Empty when the text the core gives cannot be read. */
  __INTERNAL_getExperimentByGroupName(experimentName: string, groupName: string): RawExperiment;
  __INTERNAL_getExperimentByGroupIdAdvanced(experimentName: string, groupId: string): RawExperiment;
  __INTERNAL_getLayer(user: TavriloUser, layerName: string, options?: LayerEvaluationOptions): Layer;
  __INTERNAL_logLayerParamExposure(exposure: LayerParamExposureData, parameterName: string): void;
  getExperimentGroups(experimentName: string): ExperimentGroups;
  getParsedUserAgentValueForUser(user: TavriloUser): ParsedUserAgent | null;
  /** Counts one non-exposed check under `storeName`; each `getValue` evaluates (and exposes) its entity. */
  getParameterStore(user: TavriloUser, storeName: string, options?: ParameterStoreEvaluationOptions): ParameterStore;
  /** Throws "getClientInitializeResponse is not available in this build" where it is not built in. */
  getClientInitializeResponse(user: TavriloUser, options?: ClientInitializeResponseOptions): string | null;

  logEvent(user: TavriloUser, eventName: string, value?: string | number | null,
    metadata?: Record<string, JsonValue> | null): void;
  forwardLogLineEvent(user: TavriloUser, logLevel: string, value?: string | null,
    metadata?: Record<string, string> | null): void;
  identify(user: TavriloUser): void;
  manuallyLogFeatureGateExposure(user: TavriloUser, gateName: string): void;
  manuallyLogDynamicConfigExposure(user: TavriloUser, configName: string): void;
  manuallyLogExperimentExposure(user: TavriloUser, experimentName: string): void;
  manuallyLogLayerParamExposure(user: TavriloUser, layerName: string, parameterName: string): void;
  getDeliveryQueueStats(): DeliveryQueueStats;
  getExposureDeliveryStats(): ExposureDeliveryStats | null;

  overrideGate(gateName: string, value: boolean, id?: string): void;
  overrideDynamicConfig(configName: string, value: JsonObject, id?: string): void;
  overrideExperiment(experimentName: string, value: JsonObject, id?: string): void;
  overrideExperimentByGroupName(experimentName: string, groupName: string, id?: string): void;
  overrideLayer(layerName: string, value: JsonObject, id?: string): void;
  overrideParameterStore(storeName: string, value: JsonObject, id?: string): void;
  removeGateOverride(gateName: string, id?: string): void;
  removeDynamicConfigOverride(configName: string, id?: string): void;
  removeExperimentOverride(experimentName: string, id?: string): void;
  removeLayerOverride(layerName: string, id?: string): void;
  removeParameterStoreOverride(storeName: string, id?: string): void;
  removeAllOverrides(): void;

  getFeatureGateList(): string[];
  getDynamicConfigList(): string[];
  getExperimentList(): string[];
  getAutotuneList(): string[];
  getLayerList(): string[];
  getParameterStoreList(): string[];
  getFieldsNeededForGate(gateName: string): string[];
  getFieldsNeededForDynamicConfig(configName: string): string[];
  getFieldsNeededForExperiment(experimentName: string): string[];
  getFieldsNeededForLayer(layerName: string): string[];

  /** Calls `listener` with each event as JSON text; returns the subscription's id. */
  __INTERNAL_subscribe(eventName: SdkEventName, listener: (eventJson: string) => void): string;
  unsubscribe(eventName: SdkEventName): void;
  unsubscribeById(subscriptionId: string): void;
  unsubscribeAll(): void;
}

// ---------------------------------------------------------------- module functions

/** Hands a console line to the client of `sdkKey` when its console capture is on. */
export function tavriloCaptureLogLine(level: string, parts: string[], sdkKey: string, stackTrace?: string | null): void;

// Self-tests: drive one adapter through the native wrapper, without a client.
export function __internal__testDataStore(store: DataStore, path: string,
  value: string): Promise<[DataStoreResponse | null, boolean]>;
export function __internal__testDataStoreFeature(store: DataStore): Promise<[boolean, boolean, boolean | null, boolean]>;
export function __internal__testOutputLogger(logger: OutputLoggerProvider, action: string, tag?: string | null,
  message?: string | null): Promise<void>;
export function __internal__testPersistentStorage(storage: PersistentStorage, action: string, key?: string | null,
  configName?: string | null, value?: JsonValue): Promise<Record<string, string> | null>;
export function __internal__testObservabilityClient(client: ObservabilityClient, action: string, metricName: string,
  value: number, tags?: Record<string, string> | null): Promise<void>;

export interface ForwardProxyEnrichmentOptions {
  /** Base URL of the forward proxy. */
  url: string;
  /** Time-out of one request in ms (default 100). */
  timeoutMs?: number;
  /** Retries of one request (default 1). */
  retries?: number;
  proxyConfig?: ProxyConfig;
}

/** Users whose ID-list memberships a forward proxy answers. */
export declare namespace experimental {
  class ForwardProxyUserEnrichmentProvider {
    private constructor();
    static create(sdkKey: string, options: ForwardProxyEnrichmentOptions): ForwardProxyUserEnrichmentProvider;
  }
  class TavriloFPUserBuilder {
    constructor(provider: ForwardProxyUserEnrichmentProvider, user?: TavriloUserArgs | null);
    /** Rejects with the enrichment failure's text; never gives a user that was not enriched. */
    build(): Promise<TavriloUser>;
  }
}
