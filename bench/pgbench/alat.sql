-- GetAllAlat filtered by company and outlet: the count, then one page.
\set comp random(1, 10)
\set outlet random(1, 10)
\set page random(1, 10)
\set offset (:page - 1) * 10
SELECT COUNT(id) FROM m_alat WHERE comp_id = :comp AND outlet_id = :outlet;
SELECT id, comp_id, outlet_id, nama, ket, harga, stok, created_by, created_at, updated_at
FROM m_alat WHERE comp_id = :comp AND outlet_id = :outlet LIMIT 10 OFFSET :offset;
