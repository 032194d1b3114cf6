#!/bin/sh
# The client that the MCP conformance suite starts for a scenario: a one-shot kavrin run whose
# only MCP server is the suite's own (its URL is the last argument). The scripted model of the
# test decides which tool is called. KAVRIN_BIN names the binary; the rest of the environment
# (configuration dir, model service) comes from the test through the suite.
set -eu
for url; do :; done
servers="$KAVRIN_CONFIG_DIR/conformance-servers.json"
mkdir -p "$KAVRIN_CONFIG_DIR"
printf '{"mcpServers":{"conf":{"type":"http","url":"%s"}}}\n' "$url" >"$servers"
exec "$KAVRIN_BIN" run -y "scenario $MCP_CONFORMANCE_SCENARIO" --mcp-config "$servers"
