"""Runs cut short."""
SEEDS = []
