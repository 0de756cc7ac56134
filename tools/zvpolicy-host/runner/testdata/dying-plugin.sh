#!/usr/bin/env bash
# Runs the real plugin (path in ZV_TEST_REAL_PLUGIN) and kills it when it logs
# its second evaluation: a plugin that dies in the middle of a run.
exec "$ZV_TEST_REAL_PLUGIN" "$@" 2> >(
  n=0
  while IFS= read -r line; do
    case "$line" in
      *"evaluate rpc received"*) n=$((n + 1)); if [ "$n" -ge 2 ]; then kill -9 $$; fi ;;
    esac
  done
)
