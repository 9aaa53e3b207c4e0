"""Hostile changes of the corpus's volumes, each a small change of one kind."""
SEEDS = []
CHANGES = []
