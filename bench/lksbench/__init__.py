"""The benchmark's modules: build (the programs), processes (starting and
measuring them), one module per measure (startup, waiting, handoff,
patterns) and table (the Markdown table)."""
