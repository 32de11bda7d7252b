"""kalventro-report: estimates and pictures from the files a kalventro run leaves in its folder.

Modules: planets (the simulator's planet table and run settings), reader (encuentros.txt,
evolorb.txt, ovalis.in), estimates (per-run outcome, collision probability by super-sizing,
Opik-Wetherill, the impact-parameter self-check, Kaplan-Meier), pictures (PNG/SVG) and cli.
"""
