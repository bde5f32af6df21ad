// ES module entry: the native module's exports as named exports.
import { createRequire } from 'node:module';

const tavrilo = createRequire(import.meta.url)('./index.js');

export default tavrilo;
export const {
  TavriloNapiInternal,
  TavriloUser,
  ParameterStore,
  LayerParamExposureData,
  GCIRResponseFormat,
  OverrideAdapterType,
  experimental,
  tavriloCaptureLogLine,
  __internal__testDataStore,
  __internal__testDataStoreFeature,
  __internal__testOutputLogger,
  __internal__testPersistentStorage,
  __internal__testObservabilityClient,
} = tavrilo;
