#!/usr/bin/python3
"""Writes a small embedding-model folder in the layout the program loads (tokenizer.json, the three small JSON
files and onnx/model.onnx): a hand-written XLM-R style Unigram vocabulary with a precompiled character map, and an
encoder graph with the real export's input and output names (input_ids, attention_mask, token_type_ids ->
last_hidden_state) and random weights.

  make_model_files.py OUT                       one encoder layer, for the tests
  make_model_files.py OUT --layers 12 --vocab 8000 --seed 7    the E5-small shape (hidden 384), for benchmarks
"""
import argparse
import base64
import json
import os
import struct

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SPACE = "\u2581"

# id order is the vocabulary order; the tests' table of token ids is derived from it.
VOCAB = [
    ("<s>", 0.0), ("<pad>", 0.0), ("</s>", 0.0), ("<unk>", 0.0),
    (SPACE, -2.0),                                   # 4
    (SPACE + "Hola", -3.0), (SPACE + "mundo", -3.0),  # 5, 6
    (SPACE + "El", -3.0), (SPACE + "niño", -4.0),     # 7, 8
    (SPACE + "come", -4.0), (SPACE + "co", -5.0), ("me", -5.0),  # 9, 10, 11
    (SPACE + "Grüße", -4.0), (SPACE + "aus", -3.0), (SPACE + "Köln", -5.0),  # 12, 13, 14
    (SPACE + "При", -5.0), ("вет", -5.0), (SPACE + "Привет", -11.0),  # 15, 16, 17
    (SPACE + "мир", -4.0),                            # 18
    (SPACE + "你好", -5.0), ("世界", -5.0),            # 19, 20
    (SPACE + "AB", -4.0),                             # 21
    (".", -2.0), (",", -2.0),                         # 22, 23
    ("fi", -3.0), (SPACE + "fin", -4.0),              # 24, 25
    (SPACE + "par", -3.0), ("a", -3.0), (SPACE + "pa", -2.0), ("ra", -2.0),  # 26..29
    (SPACE + "query", -3.0), (":", -2.0), (SPACE + "passage", -3.0),  # 30, 31, 32
]
# The character map: fullwidth letters, a ligature, no-break space, a decomposed ñ, and the control characters the
# real map turns into a space or removes.
CHARSMAP = {"Ａ": "A", "Ｂ": "B", "ﬁ": "fi", "\u00a0": " ", "n\u0303": "ñ",
            "\t": " ", "\n": " ", "\r": " ", "\x1e": "", "\x7f": ""}


def build_charsmap(mapping):
    """A darts-clone double array over the UTF-8 keys, then the pool of NUL-terminated replacements.

    Each node's children sit at base ^ byte (its value, if a key ends there, at base ^ 0), and the unit at a child's
    place records its byte, so a reader checks that it arrived from the right parent. Every node therefore gets a
    base of its own: two nodes sharing one would read each other's children. Readers index base ^ byte for any
    byte without a bounds check, so the array is padded to whole blocks of 256 units, as darts-clone writes it."""
    pool = b""
    entries = {}
    for key, value in mapping.items():
        entries[key.encode()] = len(pool)
        pool += value.encode() + b"\0"
    root = {}
    for key, offset in entries.items():
        node = root
        for byte in key:
            node = node.setdefault(byte, {})
        node[None] = offset
    units = [0] * 256
    used = {0}      # places taken by a node or a value
    bases = set()   # bases already given to a node

    def place(node, pos):
        labels = sorted(k for k in node if k is not None)
        need = ([0] if None in node else []) + labels
        base = 1
        while base in bases or any((base ^ l) in used for l in need):
            base += 1
        assert pos ^ base < 1 << 21, "offset needs darts-clone's extended form"
        bases.add(base)
        for l in need:
            used.add(base ^ l)
        top = (base | 0xFF) + 1
        if top > len(units):
            units.extend([0] * (top - len(units)))
        units[pos] |= (pos ^ base) << 10
        if None in node:
            units[pos] |= 1 << 8
            units[base] = node[None] | (1 << 31)
        for l in labels:
            units[base ^ l] = l
        for l in labels:
            place(node[l], base ^ l)

    place(root, 0)
    assert len(units) % 256 == 0
    trie = b"".join(struct.pack("<I", u) for u in units)
    return struct.pack("<I", len(trie)) + trie + pool


def tokenizer_json(vocab):
    specials = {name: {"id": name, "ids": [i], "tokens": [name]} for i, (name, _) in enumerate(vocab[:4])}
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [
            {"id": i, "content": name, "single_word": False, "lstrip": False, "rstrip": False,
             "normalized": False, "special": True}
            for i, (name, _) in enumerate(vocab[:4])
        ],
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "Precompiled", "precompiled_charsmap": base64.b64encode(build_charsmap(CHARSMAP)).decode()},
            {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "},
        ]},
        "pre_tokenizer": {"type": "Metaspace", "replacement": SPACE, "prepend_scheme": "always", "split": True},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "</s>", "type_id": 0}}],
            "pair": [],
            "special_tokens": {k: specials[k] for k in ("<s>", "</s>")},
        },
        "decoder": {"type": "Metaspace", "replacement": SPACE, "prepend_scheme": "always", "split": True},
        "model": {"type": "Unigram", "unk_id": 3, "vocab": [[p, s] for p, s in vocab], "byte_fallback": False},
    }


def bench_vocab(size, rng):
    """The test vocabulary plus syllables of Latin letters, so benchmark text segments into realistic pieces."""
    vocab = list(VOCAB)
    letters = "abcdefghijklmnopqrstuvwxyz"
    seen = {p for p, _ in vocab}
    while len(vocab) < size:
        length = int(rng.integers(1, 6))
        piece = "".join(letters[int(rng.integers(0, 26))] for _ in range(length))
        if rng.random() < 0.4:
            piece = SPACE + piece
        if piece not in seen:
            seen.add(piece)
            vocab.append((piece, float(-3.0 - rng.random() * 8.0)))
    return vocab


def encoder(layers, hidden, heads, ffn, vocab_size, rng):
    def weight(name, *shape, scale=0.05):
        return numpy_helper.from_array((rng.standard_normal(shape) * scale).astype(np.float32), name)

    inits = [
        weight("word_embeddings", vocab_size, hidden), weight("type_embeddings", 2, hidden),
        numpy_helper.from_array(np.array([1, 2], dtype=np.int64), "axes_12"),
        numpy_helper.from_array(np.array(-10000.0, dtype=np.float32), "mask_scale"),
        numpy_helper.from_array(np.array(1.0, dtype=np.float32), "one"),
        numpy_helper.from_array(np.array(1.0 / np.sqrt(hidden // heads), dtype=np.float32), "attn_scale"),
        numpy_helper.from_array(np.array([0, 0, heads, hidden // heads], dtype=np.int64), "split_heads"),
        numpy_helper.from_array(np.array([0, 0, hidden], dtype=np.int64), "merge_heads"),
        numpy_helper.from_array(np.array(0.5, dtype=np.float32), "half"),
        numpy_helper.from_array(np.array(1.0 / np.sqrt(2.0), dtype=np.float32), "inv_sqrt2"),
    ]
    nodes = [
        helper.make_node("Gather", ["word_embeddings", "input_ids"], ["words"]),
        helper.make_node("Gather", ["type_embeddings", "token_type_ids"], ["types"]),
        helper.make_node("Add", ["words", "types"], ["x0"]),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Sub", ["one", "mask_f"], ["mask_inv"]),
        helper.make_node("Mul", ["mask_inv", "mask_scale"], ["mask_bias2"]),
        helper.make_node("Unsqueeze", ["mask_bias2", "axes_12"], ["mask_bias"]),
    ]
    x = "x0"
    for i in range(layers):
        p = f"l{i}_"
        for name in ("q", "k", "v", "o"):
            inits += [weight(p + name + "_w", hidden, hidden), weight(p + name + "_b", hidden, scale=0.01)]
        inits += [weight(p + "f1_w", hidden, ffn), weight(p + "f1_b", ffn, scale=0.01),
                  weight(p + "f2_w", ffn, hidden), weight(p + "f2_b", hidden, scale=0.01)]
        for ln in ("ln1", "ln2"):
            inits += [numpy_helper.from_array(np.ones(hidden, np.float32), p + ln + "_g"),
                      numpy_helper.from_array(np.zeros(hidden, np.float32), p + ln + "_b")]
        for name in ("q", "k", "v"):
            nodes += [
                helper.make_node("MatMul", [x, p + name + "_w"], [p + name + "_m"]),
                helper.make_node("Add", [p + name + "_m", p + name + "_b"], [p + name + "_a"]),
                helper.make_node("Reshape", [p + name + "_a", "split_heads"], [p + name + "_r"]),
            ]
        nodes += [
            helper.make_node("Transpose", [p + "q_r"], [p + "q_t"], perm=[0, 2, 1, 3]),
            helper.make_node("Transpose", [p + "k_r"], [p + "k_t"], perm=[0, 2, 3, 1]),
            helper.make_node("Transpose", [p + "v_r"], [p + "v_t"], perm=[0, 2, 1, 3]),
            helper.make_node("MatMul", [p + "q_t", p + "k_t"], [p + "s"]),
            helper.make_node("Mul", [p + "s", "attn_scale"], [p + "s_scaled"]),
            helper.make_node("Add", [p + "s_scaled", "mask_bias"], [p + "s_masked"]),
            helper.make_node("Softmax", [p + "s_masked"], [p + "probs"], axis=-1),
            helper.make_node("MatMul", [p + "probs", p + "v_t"], [p + "ctx"]),
            helper.make_node("Transpose", [p + "ctx"], [p + "ctx_t"], perm=[0, 2, 1, 3]),
            helper.make_node("Reshape", [p + "ctx_t", "merge_heads"], [p + "ctx_m"]),
            helper.make_node("MatMul", [p + "ctx_m", p + "o_w"], [p + "o_m"]),
            helper.make_node("Add", [p + "o_m", p + "o_b"], [p + "o_a"]),
            helper.make_node("Add", [x, p + "o_a"], [p + "res1"]),
            helper.make_node("LayerNormalization", [p + "res1", p + "ln1_g", p + "ln1_b"], [p + "h1"], axis=-1,
                             epsilon=1e-12),
            helper.make_node("MatMul", [p + "h1", p + "f1_w"], [p + "f1_m"]),
            helper.make_node("Add", [p + "f1_m", p + "f1_b"], [p + "f1_a"]),
            helper.make_node("Mul", [p + "f1_a", "inv_sqrt2"], [p + "g_s"]),
            helper.make_node("Erf", [p + "g_s"], [p + "g_e"]),
            helper.make_node("Add", [p + "g_e", "one"], [p + "g_1"]),
            helper.make_node("Mul", [p + "f1_a", p + "g_1"], [p + "g_m"]),
            helper.make_node("Mul", [p + "g_m", "half"], [p + "gelu"]),
            helper.make_node("MatMul", [p + "gelu", p + "f2_w"], [p + "f2_m"]),
            helper.make_node("Add", [p + "f2_m", p + "f2_b"], [p + "f2_a"]),
            helper.make_node("Add", [p + "h1", p + "f2_a"], [p + "res2"]),
            helper.make_node("LayerNormalization", [p + "res2", p + "ln2_g", p + "ln2_b"],
                             ["last_hidden_state" if i == layers - 1 else p + "out"], axis=-1, epsilon=1e-12),
        ]
        x = p + "out"
    ints = [helper.make_tensor_value_info(n, TensorProto.INT64, ["batch", "sequence"])
            for n in ("input_ids", "attention_mask", "token_type_ids")]
    out = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "sequence", hidden])
    graph = helper.make_graph(nodes, "encoder", ints, [out], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="lumora-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--layers", type=int, default=1)
    parser.add_argument("--hidden", type=int, default=384)
    parser.add_argument("--heads", type=int, default=12)
    parser.add_argument("--ffn", type=int, default=1536)
    parser.add_argument("--vocab", type=int, default=0, help="vocabulary size (0: the hand-written one)")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    vocab = bench_vocab(args.vocab, rng) if args.vocab > len(VOCAB) else VOCAB
    os.makedirs(os.path.join(args.out, "onnx"), exist_ok=True)
    with open(os.path.join(args.out, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer_json(vocab), f, ensure_ascii=False, indent=1)
    small = {"config.json": {"model_type": "bert", "hidden_size": args.hidden, "num_hidden_layers": args.layers},
             "tokenizer_config.json": {"model_max_length": 512}, "special_tokens_map.json": {"pad_token": "<pad>"}}
    for name, content in small.items():
        with open(os.path.join(args.out, name), "w", encoding="utf-8") as f:
            json.dump(content, f)
    model = encoder(args.layers, args.hidden, args.heads, args.ffn, max(len(vocab), 64), rng)
    onnx.save(model, os.path.join(args.out, "onnx", "model.onnx"))


if __name__ == "__main__":
    main()
