'use strict';
// A layer result's `__exposure` made here rather than as a wrapped native instance: an object
// of `LayerParamExposureData`'s prototype whose private field holds the number of its call's
// native record (the outcome, the user as it was at the call, the call's flag). Only this file
// can set or read that field, so a number cannot be forged, and the record is released once its
// object is collected, so a live object's number names its own record.

function layerExposures(native, fast) {
  const proto = native.LayerParamExposureData.prototype;
  const registry = new FinalizationRegistry(fast.releaseLayerExposure);
  class LayerExposure extends function Make() { return Object.create(proto); } {
    #record;
    constructor(record) {
      super();
      this.#record = record;
    }

    static recordOf(o) {
      return typeof o === 'object' && o !== null && #record in o ? o.#record : -1;
    }
  }
  return {
    // `layer` as the native getter gave it, with its record's number as `__exposure`.
    adopt(layer) {
      const record = layer.__exposure;
      const exposure = new LayerExposure(record);
      registry.register(exposure, record);
      layer.__exposure = exposure;
      return layer;
    },
    recordOf: LayerExposure.recordOf,
  };
}

module.exports = { layerExposures };
