# The core library's sources, a list per layer folder (lowest first).
# A new file is added to its folder's list.
set(TAVRILO_CORE_LAYERS json base runtime observability values specs eval/ua eval net/http net/grpc net sync events client)

set(TAVRILO_SRC_JSON
  json/json_reader.cc
  json/json_writer.cc
)

set(TAVRILO_SRC_BASE
  base/debug_text.cc
  base/err.cc
  base/gzip.cc
  base/hashing.cc
  base/metadata.cc
  base/output_logger.cc
  base/thread_number.cc
  base/timed_lock.cc
  base/version.cc
)

set(TAVRILO_SRC_RUNTIME
  runtime/runtime.cc
)

set(TAVRILO_SRC_OBSERVABILITY
  observability/ops_stats.cc
  observability/ops_stats_observers.cc
)

set(TAVRILO_SRC_VALUES
  values/dynamic_string.cc
  values/dynamic_value.cc
  values/interned_string.cc
  values/options.cc
  values/ordered_dynamic_value_map.cc
  values/user.cc
  values/user_data.cc
)

set(TAVRILO_SRC_SPECS
  specs/dynamic_returnable.cc
  specs/evaluator_value.cc
  specs/field_readers.cc
  specs/global_configs.cc
  specs/hashed_id_set.cc
  specs/id_list.cc
  specs/response_data.cc
  specs/specs_hash_map.cc
  specs/specs_response.cc
  specs/value_tree_writer.cc
  specs/proto/compact_json.cc
  specs/proto/entry_batch.cc
  specs/proto/envelope_appliers.cc
  specs/proto/messages.cc
  specs/proto/proto_stream_reader.cc
  specs/proto/ruleset_checksums.cc
  specs/proto/spec_conversion.cc
  specs/proto/stream_writer.cc
  specs/proto/wire_reader.cc
)

set(TAVRILO_SRC_EVAL_UA
  eval/ua/background_loaders.cc
  eval/ua/country_lookup.cc
  eval/ua/first_party_ua_parser.cc
  eval/ua/parser_slots.cc
  eval/ua/third_party_ua_parser.cc
  eval/ua/ua_regex_parser.cc
  eval/ua/user_agent_parser.cc
)

set(TAVRILO_SRC_EVAL
  eval/comparisons.cc
  eval/conditions.cc
  eval/eval_log.cc
  eval/evaluation_types.cc
  eval/evaluator.cc
  eval/hash_cache.cc
  eval/id_lists.cc
  eval/override_adapter.cc
  eval/parameter_store_eval.cc
  eval/persistent_values_manager.cc
  eval/spec_store.cc
  eval/sticky_values_json.cc
  eval/spec_store_services.cc
  eval/user_values.cc
)

set(TAVRILO_SRC_NET_HTTP
  net/http/body_decoder.cc
  net/http/client_key.cc
  net/http/curl_engine.cc
  net/http/failure_text.cc
  net/http/http_client.cc
  net/http/http_provider.cc
  net/http/transfer.cc
  net/http/trust_roots.cc
  net/http/url.cc
)

set(TAVRILO_SRC_NET_GRPC
  net/grpc/forward_proxy_client.cc
  net/grpc/forward_proxy_messages.cc
  net/grpc/grpc_client_error.cc
)

set(TAVRILO_SRC_NET
  net/forward_proxy_enrichment.cc
  net/network_client.cc
  net/network_types.cc
  net/user_enrichment.cc
)

set(TAVRILO_SRC_SYNC
  sync/customized_specs_adapter.cc
  sync/data_store.cc
  sync/data_store_id_lists_adapter.cc
  sync/data_store_lifecycle.cc
  sync/data_store_specs_adapter.cc
  sync/grpc_specs_adapter.cc
  sync/grpc_stream_consumer.cc
  sync/http_id_lists_adapter.cc
  sync/http_specs_adapter.cc
  sync/id_list_snapshot.cc
  sync/id_lists_data_store_writer.cc
  sync/specs_adapter_choice.cc
)

set(TAVRILO_SRC_EVENTS
  events/api_call_diagnostics.cc
  events/builtin_observers.cc
  events/event_batch.cc
  events/event_internal.cc
  events/event_logger.cc
  events/event_logger_exposures.cc
  events/event_queue.cc
  events/events_ops.cc
  events/exposure_delivery.cc
  events/exposure_sampling.cc
  events/http_event_logging_adapter.cc
  events/initialize_evaluations_response.cc
  events/initialize_response.cc
  events/initialize_response_build.cc
  events/initialize_v2_response.cc
  events/json_text.cc
  events/queued_exposure.cc
  events/sdk_event.cc
  events/sdk_record_writers.cc
  events/specs_json_writer.cc
  events/user_loggable.cc
  events/zeroed_block.cc
)

set(TAVRILO_SRC_CLIENT
  client/client.cc
  client/client_environment.cc
  client/client_initialize_response.cc
  client/evaluation.cc
  client/options_report.cc
  client/readouts.cc
  client/recording.cc
  client/results.cc
  client/sdk_event_emitter.cc
)

set(TAVRILO_CORE_SOURCES)
foreach(layer ${TAVRILO_CORE_LAYERS})
  string(TOUPPER "${layer}" _v)
  string(REPLACE "/" "_" _v "${_v}")
  foreach(src ${TAVRILO_SRC_${_v}})
    list(APPEND TAVRILO_CORE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${src})
  endforeach()
endforeach()
